/* Prints the first argument on a line of its own, if given. */
int main(int argc, char **argv) {
    if (argc > 1) { printf("%s\n", argv[1]); }
    return 0;
}

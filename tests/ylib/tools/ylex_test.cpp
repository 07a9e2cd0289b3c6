#include "ylib/tools/ylex.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ylib/core/ymalloc.h"

namespace {

// "type:value" of every token up to the end token (not included).
std::vector<std::string> tokens_of(const char *text) {
    std::vector<std::string> out;
    ylex(text);
    ytoken_t token;
    for (int guard = 0; guard < 1000000; guard++) {
        ylex_next(&token);
        if (token.type == ytoken_eof) break;
        out.push_back(std::to_string(token.type) + ":" + token.value);
    }
    return out;
}

std::string formatted(const char *text) {
    char *out = ylex_format(text);
    std::string result = out;
    yfree(out);
    return result;
}

TEST(ylex, tokens_of_each_kind) {
    struct token_case {
        const char *source;
        std::vector<std::string> want;
    };
    const token_case cases[] = {
        {"", {}},
        {"   \n\t ", {}},
        {"-5", {"2:-5"}},
        {"- 5", {"5:-", "2:5"}},
        {"abc123", {"1:abc", "2:123"}},
        {"_a_b c", {"1:_a_b", "1:c"}},
        {"12.5.3", {"2:12.5", "4:.", "2:3"}},
        {"1-2", {"2:1", "2:-2"}},
        {"a=-1", {"1:a", "5:=", "2:-1"}},
        {"x=-y", {"1:x", "5:=", "5:-", "1:y"}},
        {"== <= && || ->", {"5:==", "5:<=", "5:&&", "5:||", "5:->"}},
        {";; !; !=", {"4:;;", "4:!;", "4:!", "5:="}},
        {"#include", {"4:#", "1:include"}},
        {"a.b", {"1:a", "4:.", "1:b"}},
        {"(){}[]", {"11:(", "14:)", "12:{", "15:}", "13:[", "16:]"}},
        {"!(", {"4:!", "11:("}},
        {"'it\\'s' \"a\\tb\"", {"3:it's", "3:a\tb"}},
        {"\"r\\rn\\nq\\q\\\\\"", {"3:r\rn\nqq\\"}},
        {"'say \"hi\"'", {"3:say \"hi\""}},
        {"\"open", {"3:open"}},
        {"\"ab\\", {"3:ab"}},
        {"''x", {"3:", "1:x"}},
        {"x\x01y\xC3\xA9z\x7f", {"1:x", "1:y", "1:z"}},
        {"f(x,y);", {"1:f", "11:(", "1:x", "4:,", "1:y", "14:)", "4:;"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(tokens_of(c.source), c.want);
    }
}

TEST(ylex, lines_and_column_counter) {
    struct position_case {
        const char *source;
        std::vector<std::pair<int, int>> want;  // (line, col) of each token
    };
    const position_case cases[] = {
        {"a bc\n  d", {{1, 2}, {1, 5}, {2, 4}}},
        {"'ab'x", {{1, 2}, {1, 5}}},
        {"'\\n'x", {{1, 2}, {1, 5}}},
        {"(a", {{1, 2}, {1, 3}}},  // a bracket leaves the column where it was
        {"\n\nab cd", {{3, 2}, {3, 6}}},  // a line feed sets the counter to 2
        {"== x", {{1, 2}, {1, 6}}},        // an operator counts its bytes
        {"\x01" "a;; -12.5 b", {{1, 3}, {1, 5}, {1, 9}, {1, 16}}},  // a skipped byte counts 1
        {"\"a\\\\b\" c", {{1, 2}, {1, 8}}},  // an escape counts 2, the quotes nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        ylex(c.source);
        std::vector<std::pair<int, int>> got;
        ytoken_t token;
        for (ylex_next(&token); token.type != ytoken_eof; ylex_next(&token)) got.emplace_back(token.line, token.col);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ylex, end_token_again_and_again) {
    ylex("x");
    ytoken_t token;
    ytoken_t returned = ylex_next(&token);
    EXPECT_EQ(returned.type, ytoken_symbol);
    for (int i = 0; i < 3; i++) {
        returned = ylex_next(&token);
        EXPECT_EQ(token.type, ytoken_eof);
        EXPECT_STREQ(token.value, "eof");
        EXPECT_EQ(returned.type, ytoken_eof);
        EXPECT_STREQ(returned.value, "eof");
    }
    EXPECT_EQ(_content_ptr, 1u);
}

TEST(ylex, token_create_takes_the_current_position) {
    ylex("ab\ncd");
    ytoken_t token;
    ylex_next(&token);
    ylex_next(&token);
    ytoken_t made = ytoken_create(&token, ytoken_punct, ";;");
    EXPECT_EQ(made.type, ytoken_punct);
    EXPECT_STREQ(made.value, ";;");
    EXPECT_EQ(made.line, _content_line);
    EXPECT_EQ(made.col, _content_col);
    EXPECT_EQ(token.line, 2);
}

TEST(ylex, long_tokens_are_cut_and_consumed_whole) {
    struct long_case {
        std::string source;
        int type;
        char fill;
    };
    const long_case cases[] = {
        {std::string(3000, 'a') + " b", ytoken_symbol, 'a'},
        {std::string(2000, '7') + " b", ytoken_number, '7'},
        {"'" + std::string(5000, 'x') + "' b", ytoken_string, 'x'},
        {"'" + std::string(1500, '\\') + "' b", ytoken_string, '\\'},  // 750 escaped backslashes
        {std::string(1100, '=') + " b", ytoken_operator, '='},
        {std::string(1100, ';') + " b", ytoken_punct, ';'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ylex(c.source.c_str());
        ytoken_t token;
        ylex_next(&token);
        EXPECT_EQ(token.type, c.type);
        size_t n = strlen(token.value);
        EXPECT_LE(n, 1023u);
        EXPECT_EQ(std::string(token.value), std::string(n, c.fill));
        ylex_next(&token);
        EXPECT_STREQ(token.value, "b");
    }
    ytoken_t made;
    std::string huge(4000, 'z');
    ytoken_create(&made, ytoken_symbol, huge.c_str());
    EXPECT_EQ(std::string(made.value), std::string(1023, 'z'));
}

TEST(ylex, formatted_text) {
    struct format_case {
        const char *source;
        const char *want;
    };
    const format_case cases[] = {
        {"", ""},
        {"a=b+c;", "a = b + c;"},
        {"f(x,y);", "f(x, y);"},
        {"if(a){b();}", "if(a)\n{\n    b();\n}\n"},
        {"foo bar", "foo\nbar"},
        {"i++;", "i ++ ;"},
        {"x=-1;", "x = -1;"},
        {"{}", "{\n    \n}\n"},
        {"}", "\n}\n"},
        {"a.b.c(d, e);", "a.b.c(d, e);"},
        {"int a, b;", "int\na, b;"},
        {"return 0;", "return\n0;"},
        {"f(a) b", "f(a)\nb"},
        {"x .y", "x.y"},
        {"a;b", "a;\nb"},
        {"'it\"s'", "\"it\\\"s\""},
        {"s=\"a\tb\\n\";", "s = \"a\\tb\\n\";"},
        {"{\"k\":1}", "{\n    \"k\":1\n}\n"},  // what follows a string is not indented again
        {"a{b{c;}}", "a\n{\n    b\n    {\n        c;\n    }\n    \n}\n"},
        {"}x{", "\n}\nx\n{\n"},
        {"x='{';", "x = \"{\";"},  // a brace inside a string is a string
        {"a,b", "a, b"},
        {"{{}}", "{\n    {\n        \n    }\n    \n}\n"},
        {"f(){return -1;}", "f()\n{\n    return\n    -1;\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(formatted(c.source), c.want);
    }
}

TEST(ylex, output_grows_past_its_first_block) {
    // Every opening brace indents the next one further: the output is far
    // longer than the input plus 4096 bytes.
    const int depth = 300;
    std::string source(depth, '{');
    std::string want;
    for (int i = 0; i < depth; i++) want += std::string(4 * i, ' ') + "{\n";
    EXPECT_GT(want.size(), source.size() + 4096);
    EXPECT_EQ(formatted(source.c_str()), want);
}

TEST(ylex, longest_string_value_escapes_within_bounds) {
    std::string source = "'" + std::string(2000, '"') + "'";
    std::string want = "\"";
    for (int i = 0; i < 1023; i++) want += "\\\"";
    want += "\"";
    EXPECT_EQ(formatted(source.c_str()), want);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(ylex, every_corpus_file_lexes_and_formats) {
    const std::string dir = std::string(YTEST_SOURCE_DIR) + "/../shared/corpora/c-source";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    while (dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = dir + "/" + entry->d_name;
        SCOPED_TRACE(path);
        const std::string text = read_file(path);
        ASSERT_FALSE(text.empty());
        size_t tokens = tokens_of(text.c_str()).size();
        EXPECT_GT(tokens, 0u);
        EXPECT_EQ(_content_ptr, strlen(text.c_str()));  // the lexer reached the end
        char *out = ylex_format(text.c_str());
        EXPECT_GT(strlen(out), 0u);
        yfree(out);
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

}  // namespace

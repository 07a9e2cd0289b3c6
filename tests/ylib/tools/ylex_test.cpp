#include "ylib/tools/ylex.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpora.h"
#include "tests/support/heap_guard.h"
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
    // clang-format off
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
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        ylex(c.source);
        std::vector<std::pair<int, int>> got;
        ytoken_t token;
        for (ylex_next(&token); token.type != ytoken_eof; ylex_next(&token))
            got.emplace_back(token.line, token.col);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ylex, tokens_locate_their_full_text) {
    struct span_case {
        const char *source;
        std::vector<std::pair<uint32_t, uint32_t>> want;  // (offset, length) of each token, the end token last
    };
    // clang-format off
    const span_case cases[] = {
        {"", {{0, 0}}},
        {"ab  12.5\n;;", {{0, 2}, {4, 4}, {9, 2}, {11, 0}}},
        {"(x)", {{0, 1}, {1, 1}, {2, 1}, {3, 0}}},
        {"'a\\'b' c", {{0, 6}, {7, 1}, {8, 0}}},  // the quotes and the escape belong to the string
        {"\"open", {{0, 5}, {5, 0}}},               // not closed: up to the end
        {"'ab\\", {{0, 4}, {4, 0}}},                // a backslash at the very end
        {"x\x01=-1", {{0, 1}, {2, 1}, {3, 2}, {5, 0}}},  // a skipped byte lies between tokens
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        ylex(c.source);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        ytoken_t token;
        do {
            ylex_next(&token);
            got.emplace_back(token.offset, token.length);
        } while (token.type != ytoken_eof);
        EXPECT_EQ(got, c.want);
    }
    ylex("ab cd");
    ytoken_t token;
    ylex_next(&token);
    ytoken_create(&token, ytoken_punct, ";");
    EXPECT_EQ(token.offset, 2u);
    EXPECT_EQ(token.length, 0u);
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

// Tokens longer than a token value are written whole, strings too.
TEST(ylex, long_tokens_are_formatted_whole) {
    const std::string quotes(2000, '"'), word(3000, 'w'), digits(1500, '7'), semicolons(1200, ';');
    std::string escaped_quotes;
    for (int i = 0; i < 2000; i++) escaped_quotes += "\\\"";
    struct long_case {
        std::string source, want;
    };
    const long_case cases[] = {
        {"'" + quotes + "'", "\"" + escaped_quotes + "\""},
        {"x='" + word + "';", "x = \"" + word + "\";"},
        {"'" + std::string(1022, 'a') + "\\n'", "\"" + std::string(1022, 'a') + "\\n\""},
        {"'" + std::string(1500, 'a') + "\\", "\"" + std::string(1500, 'a') + "\""},  // not closed
        {word + " " + digits, word + "\n" + digits},
        {"a" + semicolons + "b", "a" + semicolons + "\nb"},
        {"x" + std::string(1100, '=') + "y", "x " + std::string(1100, '=') + " y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.substr(0, 20));
        const std::string got = formatted(c.source.c_str());
        EXPECT_EQ(got.size(), c.want.size());
        EXPECT_TRUE(got == c.want) << got.substr(0, 60);
    }
}

using ytest::read_file;

// The full text of every token, "type:text", each read from the source by
// the token's offset and length; a string's text is its value with escapes
// resolved, however long it is. Fails the test when a byte that is not a
// space lies outside every token (all corpus text is printable ASCII).
std::vector<std::string> full_tokens_of(const std::string &source) {
    std::vector<std::string> out;
    ylex(source.c_str());
    ytoken_t token;
    size_t covered = 0;
    for (ylex_next(&token); token.type != ytoken_eof; ylex_next(&token)) {
        for (size_t i = covered; i < token.offset; i++)
            EXPECT_TRUE(isspace((unsigned char)source[i])) << "byte " << i << " belongs to no token";
        covered = token.offset + token.length;
        std::string text = source.substr(token.offset, token.length);
        if (token.type == ytoken_string) {
            std::string value;
            for (size_t i = 1; i < text.size() && !(i + 1 == text.size() && text[i] == text[0]); i++) {
                if (text[i] != '\\') {
                    value += text[i];
                } else if (i + 1 < text.size()) {
                    const char e = text[++i];
                    value += e == 'r' ? '\r' : e == 't' ? '\t' : e == 'n' ? '\n' : e;
                }
            }
            text = value;
        }
        out.push_back(std::to_string(token.type) + ":" + text);
    }
    for (size_t i = covered; i < source.size(); i++) EXPECT_TRUE(isspace((unsigned char)source[i])) << i;
    return out;
}

// The formatter writes two punctuation tokens, two numbers, or a number and
// a punctuation token with nothing between them (";" then "#" becomes ";#"),
// so lexing its output may group their bytes differently. Each run of such
// tokens is compared as one text.
std::vector<std::string> joined_runs(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    bool in_run = false;
    for (const std::string &t : tokens) {
        const bool joins = t.rfind("2:", 0) == 0 || t.rfind("4:", 0) == 0;
        if (joins && in_run)
            out.back() += t.substr(2);
        else
            out.push_back(joins ? "run:" + t.substr(2) : t);
        in_run = joins;
    }
    return out;
}

// Token lists compared in order; a difference shows its place and neighbours.
void expect_same_tokens(const std::vector<std::string> &got, const std::vector<std::string> &want) {
    const auto shown = [](const std::vector<std::string> &list, size_t at) {
        std::string out;
        for (size_t i = at > 2 ? at - 2 : 0; i < list.size() && i < at + 3; i++)
            out += (i == at ? " >>" : " ") + list[i].substr(0, 40);
        return out;
    };
    const size_t n = std::min(got.size(), want.size());
    size_t at = 0;
    while (at < n && got[at] == want[at]) at++;
    EXPECT_TRUE(at == n && got.size() == want.size())
        << "token " << at << " of " << want.size() << "\n got: " << shown(got, at) << "\nwant: " << shown(want, at);
}

// Each corpus file: the formatted text, lexed again, gives the same tokens
// with the same full texts in the same order (so no byte of a string, or of
// a comment that an apostrophe turned into one, is lost), and formatting it
// again changes nothing.
TEST(ylex, corpus_files_keep_every_token_through_the_formatter) {
    const std::string dir = ytest::corpus_dir("c-source").string();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    size_t longest_string = 0;
    ytest::heap_guard before;
    while (dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() < 3 || name.substr(name.size() - 2) != ".c") continue;
        SCOPED_TRACE(name);
        const std::string text = read_file(dir + "/" + name);
        ASSERT_FALSE(text.empty());
        const std::vector<std::string> tokens = full_tokens_of(text);
        EXPECT_EQ(_content_ptr, text.size());  // the lexer reached the end
        for (const std::string &t : tokens)
            if (t.rfind("3:", 0) == 0) longest_string = std::max(longest_string, t.size() - 2);
        const std::string once = formatted(text.c_str());
        expect_same_tokens(joined_runs(full_tokens_of(once)), joined_runs(tokens));
        EXPECT_TRUE(formatted(once.c_str()) == once) << "formatting again changed the text";
        files++;
    }
    closedir(d);
    EXPECT_EQ(files, 9);
    // Files where an apostrophe in a comment opens a string longer than a
    // token value: the formatted text keeps all of it.
    struct size_case {
        const char *name;
        size_t input, output;
    };
    const size_case sizes[] = {
        {"zlib-inftrees.c", 13026, 13171},
        {"musl-internal-floatscan.c", 9847, 11572},
        {"zlib-adler32.c", 4964, 5263},
    };
    for (const auto &c : sizes) {
        const std::string text = read_file(dir + "/" + c.name);
        EXPECT_EQ(text.size(), c.input) << c.name;
        EXPECT_EQ(formatted(text.c_str()).size(), c.output) << c.name;
    }
    EXPECT_GT(longest_string, 1023u);  // the corpus holds strings longer than a token value
    before.check();
}

}  // namespace

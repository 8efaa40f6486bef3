// Option engine: lookup, value functions, listings and the command-line walk,
// on small tables built here.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/b_search.h"
#include "cli/value.h"
#include "support/tarn_death.h"

using namespace svmtarn;

namespace {

// Tests an option engine step by step: keyword lookup, value functions, the command-line walk and
// the listings. The tests share a seven-row keyword table whose rows point at plain variables; a
// test makes its call and reads the effect from those variables, the returned pointer and the
// printed text. The starting values differ from what the cases store, so both a write and an
// unwanted change show up. Refused values surface as a TarnError in direct calls, while runs that
// end the process are judged by exit status and standard error.
struct Targets {
  int flag = 0;
  int format = 5;
  int number = 100;
  int count = -3;
  double real = 1.0;
  double ratio = 2.0;
  std::string word;
};

// A small sorted table using every value function.
struct Table {
  // Declared before the settings and rows because they hold addresses inside it. A copied Table
  // would keep writing to the original's targets, so tests build a fresh one or pass it by
  // reference.
  Targets t;
  IntSetting light{1, &t.format};
  IntRange negative{&t.count, -5, -1, "from -5 to -1"};
  RealRange positive{&t.ratio, 0.0, "above 0"};
  std::vector<Keyword> rows;
  OptionInfo oi{};

  // Rows stay in ascending name order for the search and the merged listing, and some tests pick
  // them by position (0 is c, 1 is it, 3 is o). Their address goes into oi only once the vector is
  // full, since a later push_back could move the rows.
  Table() {
    rows = {
        {"c", D_val, &t.real, "Penalty"},    {"it", I_val, &t.number, "Iterations"},
        {"n", IR_val, &negative, "Count"},   {"o", C_val, &t.word, "=file Model file"},
        {"r", DR_val, &positive, "Ratio"},   {"sl", IK_val, &light, "Sparse"},
        {"test", IK1_val, &t.flag, nullptr},
    };
    oi.programName = "prog";
    oi.argumentText = "<data>";
    oi.banner = "Banner";
    oi.aboutText = "About.\n";
    oi.keywords = rows.data();
    oi.keywordCount = static_cast<int>(rows.size());
    oi.version = "1.0";
    oi.buildYear = 2009;
    oi.buildMonth = 7;
    oi.buildDay = 16;
    oi.options = rows.data();
    oi.optionCount = static_cast<int>(rows.size());
    oi.separator = " ";
  }

  // Runs getstub over `args` (the program name is added); returns the stub or "(null)".
  std::string parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, because argv holds raw pointers into
    // these strings and an insertion would move them. The closing null ends the list as in main's
    // argv.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char** p = argv.data();
    char* stub = getstub(&p, &oi);
    return stub ? std::string(stub) : std::string("(null)");
  }
};

// Copies the rest of the text out because the cursor points into a local string. The separator
// starts as "?", which no case expects, so a match that did not set it would show. The returned
// row lies in tb.rows and is valid as long as the table is.
Keyword* lookup(Table& tb, const char* text, std::string* rest, std::string* sep) {
  std::string copy(text);
  char* cursor = copy.data();
  const char* separator = "?";
  void* row =
      b_search(tb.rows.data(), sizeof(Keyword), static_cast<int>(tb.rows.size()), &cursor, &separator);
  *rest = cursor;
  *sep = row ? separator : "";
  return static_cast<Keyword*>(row);
}

}  // namespace

// After a match the cursor stands at the value, past blanks and one =: "c = 10" leaves "10" with
// separator "=", "c 10" leaves "10" with " ". The misses cover a longer word (co), a mere prefix
// (te), an empty word (=), and a byte above 127, which is negative where char is signed.
TEST(BSearch, MatchesWholeWordsCaseInsensitivelyAndFindsTheValue) {
  struct Case {
    const char* text;
    const char* found;  // null: not found
    const char* rest;
    const char* sep;
  } cases[] = {
      {"c", "c", "", " "},        {"C", "c", "", " "},        {"c=10", "c", "10", "="},
      {"c = 10", "c", "10", "="}, {"c 10", "c", "10", " "},   {"  it", "it", "", " "},
      {"TEST", "test", "", " "},  {"sl", "sl", "", " "},      {"co", nullptr, "", ""},
      {"te", nullptr, "", ""},    {"testx", nullptr, "", ""}, {"=", nullptr, "", ""},
      {"a", nullptr, "", ""},     {"z", nullptr, "", ""},     {"?", nullptr, "", ""},
      {"\xe9", nullptr, "", ""},
  };
  Table tb;
  for (const Case& c : cases) {
    std::string rest, sep;
    Keyword* kw = lookup(tb, c.text, &rest, &sep);
    if (!c.found) {
      EXPECT_EQ(kw, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(kw, nullptr) << c.text;
    EXPECT_STREQ(kw->name, c.found) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
    EXPECT_EQ(sep, c.sep) << c.text;
  }
  std::string rest, sep;
  EXPECT_EQ(lookup(tb, "   ", &rest, &sep), nullptr);
}

// Each row from ak to qk is paired with a miss such as bj that sorts just before it, so the search
// also ends in the gaps between rows. names is completed before c_str is taken, since growing it
// could move the strings the rows point at.
TEST(BSearch, FindsEveryRowOfALargerTable) {
  std::vector<std::string> names;
  for (char a = 'a'; a <= 'q'; ++a) names.push_back(std::string(1, a) + "k");
  std::vector<Keyword> rows;
  for (auto& n : names) rows.push_back({n.c_str(), IK1_val, nullptr, nullptr});
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string text = names[i];
    char* cursor = text.data();
    const char* sep = nullptr;
    EXPECT_EQ(b_search(rows.data(), sizeof(Keyword), static_cast<int>(rows.size()), &cursor, &sep), &rows[i]);
    std::string miss = names[i].substr(0, 1) + "j";
    cursor = miss.data();
    EXPECT_EQ(b_search(rows.data(), sizeof(Keyword), static_cast<int>(rows.size()), &cursor, &sep), nullptr);
  }
}

TEST(KwWidth, LongestNamePlusPlaceholderPlusTwo) {
  Table tb;
  Keyword* end = nullptr;
  // "o" with placeholder "=file" is 6 long; "test" is 4.
  EXPECT_EQ(kw_width(tb.rows.data(), static_cast<int>(tb.rows.size()), &end), 8);
  EXPECT_EQ(end, tb.rows.data() + tb.rows.size());
  // An empty table gets width 3, the same as a single one-letter name (1 + 2). The end pointer may
  // be null.
  EXPECT_EQ(kw_width(nullptr, 0, &end), 3);
  Keyword one{"x", IK1_val, nullptr, nullptr};
  EXPECT_EQ(kw_width(&one, 1, nullptr), 3);
}

// Progress is measured by the returned pointer: " 7 " gives 3, so blanks on both sides count as
// consumed. A null value leaves a number unchanged and comes back as null, making the difference
// 0. The sl and test rows take no value: they store 1 and hand "data" back untouched.
TEST(ValueFunctions, ParseStoreAndReportWhatTheyConsumed) {
  struct Case {
    const char* key;
    const char* value;  // null: the keyword was the last argument
    int consumed;       // bytes of the value consumed
    double expected;    // value of the target afterwards (text targets: ignored)
  } cases[] = {
      {"it", "5", 1, 5},    {"it", "-2", 2, -2},    {"it", " 7 ", 3, 7},    {"it", nullptr, 0, 100},
      {"c", "2.5", 3, 2.5}, {"c", "1e-3", 4, 1e-3}, {"c", nullptr, 0, 1.0}, {"r", "0.5", 3, 0.5},
      {"n", "-4", 2, -4},   {"sl", "data", 0, 1},   {"test", "data", 0, 1}, {"test", nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    Table tb;
    std::string rest, sep;
    Keyword* kw = lookup(tb, c.key, &rest, &sep);
    ASSERT_NE(kw, nullptr);
    std::string value(c.value ? c.value : "");
    char* start = c.value ? value.data() : nullptr;
    char* after = kw->valueFunction(&tb.oi, kw, start);
    EXPECT_EQ(after - start, c.consumed) << c.key << " " << value;
    double got = kw->valueFunction == D_val    ? tb.t.real
                 : kw->valueFunction == DR_val ? tb.t.ratio
                 : kw->valueFunction == I_val  ? tb.t.number
                 : kw->valueFunction == IR_val ? tb.t.count
                 : kw->valueFunction == IK_val ? tb.t.format
                                               : tb.t.flag;
    EXPECT_EQ(got, c.expected) << c.key << " " << value;
  }
}

// A value that is not a whole number of the row's kind and range is refused
// with the row's rule, and the target keeps its value.
TEST(ValueFunctions, MalformedOrOutOfRangeValuesAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"it", "5x", "prog: bad value for -it: \"5x\" (an integer)\n"},
      {"it", "x", "prog: bad value for -it: \"x\" (an integer)\n"},
      {"it", "", "prog: bad value for -it: \"\" (an integer)\n"},
      {"it", "2.5", "prog: bad value for -it: \"2.5\" (an integer)\n"},
      {"it", "99999999999", "prog: bad value for -it: \"99999999999\" (an integer)\n"},
      {"c", "2.5y", "prog: bad value for -c: \"2.5y\" (a number)\n"},
      {"c", "data", "prog: bad value for -c: \"data\" (a number)\n"},
      {"n", "0", "prog: bad value for -n: \"0\" (from -5 to -1)\n"},
      {"n", "1e0", "prog: bad value for -n: \"1e0\" (from -5 to -1)\n"},
      {"r", "0", "prog: bad value for -r: \"0\" (above 0)\n"},
      {"r", "nan", "prog: bad value for -r: \"nan\" (above 0)\n"},
      {"r", "inf", "prog: bad value for -r: \"inf\" (above 0)\n"},
      {"o", "", "prog: bad value for -o: \"\" (the option needs a value)\n"},
      {"o", "  ", "prog: bad value for -o: \"  \" (the option needs a value)\n"},
  };
  for (const Case& c : cases) {
    Table tb;
    std::string rest, sep;
    Keyword* kw = lookup(tb, c.key, &rest, &sep);
    ASSERT_NE(kw, nullptr);
    std::string value(c.value);
    testing::internal::CaptureStderr();
    // Stays -1 when nothing is thrown, so a value wrongly accepted fails the status check below.
    int status = -1;
    try {
      kw->valueFunction(&tb.oi, kw, value.data());
    } catch (const TarnError& e) {
      status = e.status();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, 1) << c.key << " " << c.value;
    const bool unchanged =
        tb.t.number == 100 && tb.t.count == -3 && tb.t.real == 1.0 && tb.t.ratio == 2.0 && tb.t.word.empty();
    EXPECT_TRUE(unchanged) << c.key << " " << c.value;
  }
}

// A text value is the whole value text, blanks included.
TEST(ValueFunctions, TextValuesAreTheWholeText) {
  Table tb;
  Keyword* kw = &tb.rows[3];
  std::string v = "my model.txt";
  char* after = C_val(&tb.oi, kw, v.data());
  EXPECT_EQ(tb.t.word, "my model.txt");
  EXPECT_EQ(after, v.data() + v.size());
  EXPECT_EQ(C_val(&tb.oi, kw, nullptr), nullptr);
  EXPECT_EQ(tb.t.word, "my model.txt");
}

// A lone ? is a query: it prints name, separator and current value, consumes one character and
// stores nothing. oi.separator is read at the time of the call, hence "c 1" and then "it=100".
TEST(ValueFunctions, QuestionMarkPrintsTheCurrentValueWithTheSeparator) {
  Table tb;
  std::string q = "?";
  testing::internal::CaptureStdout();
  tb.oi.separator = " ";
  char* after = D_val(&tb.oi, &tb.rows[0], q.data());
  tb.oi.separator = "=";
  I_val(&tb.oi, &tb.rows[1], q.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "c 1\nit=100\n");
  EXPECT_EQ(after, q.data() + 1);
  EXPECT_EQ(tb.t.real, 1.0);
}

// The walk stops at the first plain argument, so -it 7 after data is not read and number stays
// 100. The argument after a value option is its value even with a leading dash, as in -it -3. When
// options use up the list the stub is null, and a closing -o leaves word empty.
TEST(GetStub, ValuesFlagsAndTheStub) {
  struct Case {
    std::vector<std::string> args;
    std::string stub;
    double real;
    int format, flag, number;
    std::string word;
  } cases[] = {
      {{"-c=2", "data"}, "data", 2, 5, 0, 100, ""},
      {{"-c", "2", "data"}, "data", 2, 5, 0, 100, ""},
      {{"-C", "2", "data"}, "data", 2, 5, 0, 100, ""},
      {{"-test", "data"}, "data", 1, 5, 1, 100, ""},
      {{"-sl", "-c", "2", "data", "-it", "7"}, "data", 2, 1, 0, 100, ""},
      {{"-it=-3", "-o", "m.txt", "d"}, "d", 1, 5, 0, -3, "m.txt"},
      {{"-it", "-3", "-o=m.txt", "d"}, "d", 1, 5, 0, -3, "m.txt"},
      {{"-c", "2", "-o"}, "(null)", 2, 5, 0, 100, ""},
      {{"-o"}, "(null)", 1, 5, 0, 100, ""},
      {{"-test", "-sl"}, "(null)", 1, 1, 1, 100, ""},
  };
  for (auto& c : cases) {
    Table tb;
    EXPECT_EQ(tb.parse(c.args), c.stub) << c.args[0];
    EXPECT_EQ(tb.t.real, c.real) << c.args[0];
    EXPECT_EQ(tb.t.format, c.format) << c.args[0];
    EXPECT_EQ(tb.t.flag, c.flag) << c.args[0];
    EXPECT_EQ(tb.t.number, c.number) << c.args[0];
    EXPECT_EQ(tb.t.word, c.word) << c.args[0];
  }
}

// The patterns match standard error, so ^$ means nothing was written there. An empty command line,
// -?, -v and -= end with status 0; unknown options, a lone dash and refused values end with 1.
TEST(GetStubDeath, BuiltinsAndBadOptionsEndTheProcess) {
  Table tb;
  TARN_EXPECT_EXIT(tb.parse({"-co", "2", "data"}), testing::ExitedWithCode(1),
                   "^prog: bad option -co\nBanner:\n");
  TARN_EXPECT_EXIT(tb.parse({"-", "data"}), testing::ExitedWithCode(1), "bad option -\n");
  TARN_EXPECT_EXIT(tb.parse({"-x"}), testing::ExitedWithCode(1), "bad option -x\n");
  TARN_EXPECT_EXIT(tb.parse({}), testing::ExitedWithCode(0), "^$");
  TARN_EXPECT_EXIT(tb.parse({"-?", "data"}), testing::ExitedWithCode(0), "^$");
  TARN_EXPECT_EXIT(tb.parse({"-v"}), testing::ExitedWithCode(0), "^$");
  TARN_EXPECT_EXIT(tb.parse({"-v", "5", "data"}), testing::ExitedWithCode(0), "^$");
  // With this hint set, -v before a number prints the hint and ends with 1, while -v data still
  // ends with 0.
  tb.oi.versionNumberHint = "prog: -v has no value";
  TARN_EXPECT_EXIT(tb.parse({"-v", "5", "data"}), testing::ExitedWithCode(1), "^prog: -v has no value\n$");
  TARN_EXPECT_EXIT(tb.parse({"-v", "data"}), testing::ExitedWithCode(0), "^$");
  // A value the row refuses ends the walk there.
  TARN_EXPECT_EXIT(tb.parse({"-it", "5x", "-x", "data"}), testing::ExitedWithCode(1),
                   "^prog: bad value for -it: \"5x\" \\(an integer\\)\n$");
  TARN_EXPECT_EXIT(tb.parse({"-c", "data"}), testing::ExitedWithCode(1),
                   "^prog: bad value for -c: \"data\" \\(a number\\)\n$");
  TARN_EXPECT_EXIT(tb.parse({"-o", "", "data"}), testing::ExitedWithCode(1), "bad value for -o: \"\"");
  TARN_EXPECT_EXIT(tb.parse({"-="}), testing::ExitedWithCode(0), "^$");
}

// The built-ins -? and -v are merged in by name order, before c and after test. The leading = word
// of a description moves behind the name, so "=file Model file" is listed as -o=file. Names are
// padded to 8 columns, except test, which has no description to align.
TEST(UsageDeath, ListsKeywordsAndBuiltinsMergedWithPlaceholders) {
  Table tb;
  const char* expected =
      "^Banner:\n\nAbout\\.\n\nusage: prog \\[options\\] <data>\n\nOptions:\n"
      "\t-\\?       \\{show this help on usage\\}\n"
      "\t-c       \\{Penalty\\}\n"
      "\t-it      \\{Iterations\\}\n"
      "\t-n       \\{Count\\}\n"
      "\t-o=file  \\{Model file\\}\n"
      "\t-r       \\{Ratio\\}\n"
      "\t-sl      \\{Sparse\\}\n"
      "\t-test\n"
      "\t-v       \\{just show version\\}\n$";
  TARN_EXPECT_EXIT(usage(&tb.oi, 1), testing::ExitedWithCode(1), expected);
}

// Unlike usage, the keyword list leaves out the built-ins and goes to standard output. The date
// 2009, 7, 16 is printed as 07/16/09, two digits for each part.
TEST(Listings, KeywordListAndVersion) {
  Table tb;
  testing::internal::CaptureStdout();
  show_keywords(&tb.oi);
  show_version(&tb.oi);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "c       Penalty\n"
            "it      Iterations\n"
            "n       Count\n"
            "o=file  Model file\n"
            "r       Ratio\n"
            "sl      Sparse\n"
            "test\n"
            "Banner:\nVersion: 1.0\t(built 07/16/09)\n");
}

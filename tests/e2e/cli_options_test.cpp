// The command line as a user sees it: usage, version, keyword list, bad
// options, missing data file, option values and the choice of mode.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Runs the built program with chosen arguments in a scratch directory and checks its exit status,
// both output streams and the files it leaves. The usage text is held here as a head and a tail,
// which expectUsage matches around one free line, on standard output for help and on standard
// error after a bad command line. Most other tests list cases as arguments with the expected text
// and loop over them. The last test works the other way round: it collects option names from the
// README and looks each one up in the printed usage.
const std::string kUsageHead =
    "TARN SVM Solver:\n\n"
    "Support Vector Machine training and test software, based on the TARN interior point solver.\n"
    "It is based on a separable QP reformulation of the standard L1 SVM binary classification problem.\n";

// Compared character for character, tabs and padding included. The descriptions appear again in
// the KeywordList test without the braces, so a reworded option has to be changed in both places.
const std::string kUsageTail =
    "\nusage: svmtarn [options] <training data file>\n"
    "\nExamples:\n"
    "  svmtarn -sl -t 2 -g 0.05 -c 10 train.txt          RBF kernel exp(-0.05 |x-y|^2), C = 10\n"
    "  svmtarn -sl -t 2 -g 0.5 -c 10 iris.txt            any labels; more than two classes: one versus the "
    "rest\n"
    "  svmtarn -sl -test -o iris.txt.model -tl out iris.txt   per-class report, predicted labels in out\n"
    "  svmtarn -sl -t 2 -c 10 -g 0.1 -cv 5 train.txt     5-fold cross-validation accuracy for this C and g\n"
    "  svmtarn -sl -t 2 -g 0.05 -m 1000 -piv 1 train.txt  basis pivots drawn in proportion to the remaining "
    "diagonal\n"
    "  svmtarn -sl -s 3 -p 0.1 -t 2 -c 10 data.txt       epsilon-regression: predicts real values\n"
    "\nOptions:\n"
    "\t-?        {show this help on usage}\n"
    "\t-b        {Probability estimates: 1 fits them in training (internal 5-fold cross-validation) and "
    "writes the "
    "probability of every class in test mode (default 0)}\n"
    "\t-c        {Loss penalty C > 0 (default 1)}\n"
    "\t-cneg     {Factor on the loss penalty of negative labels (default 1)}\n"
    "\t-convert  {Convert the input data file into SVM-TARN binary format}\n"
    "\t-cv       {K-fold cross-validation of the training file (K >= 2); writes no model}\n"
    "\t-d        {Polynomial kernel degree d, an integer from 1 to 20 (default 2)}\n"
    "\t-e        {Tolerance for terminating the optimization (default 0.001)}\n"
    "\t-g        {Kernel gamma > 0: RBF exp(-g |x-y|^2), polynomial (g x.y + 1)^d (default 1)}\n"
    "\t-it       {Maximum number of IPM iterations (default 100; -k: train on 4^-k of the points)}\n"
    "\t-m        {Largest rank of the kernel approximation (default 255; with -sized: the feature count)}\n"
    "\t-n        {Number of data samples to use from training file (default all)}\n"
    "\t-o        {Filename for model (default <data file>.model)}\n"
    "\t-omp      {Number of OMP threads (default OMP_NUM_THREADS, else every core)}\n"
    "\t-p        {Epsilon of regression (-s 3): errors within it cost nothing, a number >= 0 (default 0.1)}\n"
    "\t-piv      {Kernel basis pivots: 0 = largest remaining diagonal (default), 1 = drawn in proportion to "
    "it}\n"
    "\t-q        {Quiet: print only warnings and failures}\n"
    "\t-s        {Problem: 0 = classification (default), 3 = epsilon-regression (labels are real targets)}\n"
    "\t-seed     {Seed of the random pivots of -piv 1 (default 1) and of the folds of -cv, an integer >= 0}\n"
    "\t-sized    {Use -n and -m to set the data size, rather than read from file}\n"
    "\t-sl       {Input file is in SVMlight / LibSVM format}\n"
    "\t-sld      {Input file is in SVMlight format but guaranteed to be dense}\n"
    "\t-st       {Input file is in SVMTorch format}\n"
    "\t-t        {Kernel type: 0=linear (default), 1=polynomial, 2=RBF, 3=linear approx}\n"
    "\t-test     {Test the data file based on the model}\n"
    "\t-tl       {Filename to write the predicted labels of the test file, one per line}\n"
    "\t-to       {Filename to write predictions of test file}\n"
    "\t-tr       {Stop the kernel basis once its remaining trace ratio is at most tr (0 < tr < 1; capped by "
    "-m)}\n"
    "\t-v        {just show version}\n"
    "\t-w        {Weight file: one weight >= 0 a line for each training point (its penalty is C times it); "
    "-w<label> <f> multiplies the penalty of class <label> by f}\n";

// The usage text: the fixed head, one citation line, then the fixed tail.
void expectUsage(const std::string& text) {
  // A failed ASSERT leaves only this helper, not the test that called it, so a loop over cases
  // goes on to its next case.
  ASSERT_EQ(text.compare(0, kUsageHead.size(), kUsageHead), 0) << text;
  // The search starts right after the head, so this is the end of the citation line. If it equals
  // the head's size, that line is empty.
  size_t citationEnd = text.find('\n', kUsageHead.size());
  ASSERT_NE(citationEnd, std::string::npos);
  EXPECT_GT(citationEnd, kUsageHead.size()) << "citation line is empty";
  // Takes the text through to its end, so anything printed after the option list fails as well.
  EXPECT_EQ(text.substr(citationEnd + 1), kUsageTail);
}

// Two points with two features. Stored densely they are 1, 0.5, 0 and -1, which is where the four
// written values and the "2 2" label header in the tests below come from.
const char* kTiny = "+1 1:1 2:0.5\n-1 2:-1\n";

}  // namespace

TEST(CliUsage, NoArgumentsAndQuestionMarkPrintUsageAndSucceed) {
  e2e::ScratchDir dir;
  // The third case puts -? between another option and a data file that does not exist: help must
  // win before the file is opened.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-?"}, {"-sl", "-?", "data"}}) {
    e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectUsage(r.out);
  }
}

TEST(CliUsage, VersionLine) {
  e2e::ScratchDir dir;
  // No file called data exists here, so success shows that -v ends the run before any input is
  // read.
  e2e::RunResult r = e2e::runSvmtarn({"-v", "data"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "TARN SVM Solver:\nVersion: 0.50\t(built 07/16/09)\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliUsage, KeywordList) {
  e2e::ScratchDir dir;
  e2e::RunResult r = e2e::runSvmtarn({"-="}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Same order and wording as the usage text, but with no leading dash, tab or braces, and without
  // entries for -? and -v.
  EXPECT_EQ(
      r.out,
      "b        Probability estimates: 1 fits them in training (internal 5-fold cross-validation) and writes "
      "the "
      "probability of every class in test mode (default 0)\n"
      "c        Loss penalty C > 0 (default 1)\n"
      "cneg     Factor on the loss penalty of negative labels (default 1)\n"
      "convert  Convert the input data file into SVM-TARN binary format\n"
      "cv       K-fold cross-validation of the training file (K >= 2); writes no model\n"
      "d        Polynomial kernel degree d, an integer from 1 to 20 (default 2)\n"
      "e        Tolerance for terminating the optimization (default 0.001)\n"
      "g        Kernel gamma > 0: RBF exp(-g |x-y|^2), polynomial (g x.y + 1)^d (default 1)\n"
      "it       Maximum number of IPM iterations (default 100; -k: train on 4^-k of the points)\n"
      "m        Largest rank of the kernel approximation (default 255; with -sized: the feature count)\n"
      "n        Number of data samples to use from training file (default all)\n"
      "o        Filename for model (default <data file>.model)\n"
      "omp      Number of OMP threads (default OMP_NUM_THREADS, else every core)\n"
      "p        Epsilon of regression (-s 3): errors within it cost nothing, a number >= 0 (default 0.1)\n"
      "piv      Kernel basis pivots: 0 = largest remaining diagonal (default), 1 = drawn in proportion to "
      "it\n"
      "q        Quiet: print only warnings and failures\n"
      "s        Problem: 0 = classification (default), 3 = epsilon-regression (labels are real targets)\n"
      "seed     Seed of the random pivots of -piv 1 (default 1) and of the folds of -cv, an integer >= 0\n"
      "sized    Use -n and -m to set the data size, rather than read from file\n"
      "sl       Input file is in SVMlight / LibSVM format\n"
      "sld      Input file is in SVMlight format but guaranteed to be dense\n"
      "st       Input file is in SVMTorch format\n"
      "t        Kernel type: 0=linear (default), 1=polynomial, 2=RBF, 3=linear approx\n"
      "test     Test the data file based on the model\n"
      "tl       Filename to write the predicted labels of the test file, one per line\n"
      "to       Filename to write predictions of test file\n"
      "tr       Stop the kernel basis once its remaining trace ratio is at most tr (0 < tr < 1; capped by "
      "-m)\n"
      "w        Weight file: one weight >= 0 a line for each training point (its penalty is C times it); "
      "-w<label> <f> multiplies the penalty of class <label> by f\n");
}

// The plain line before the report of a missing data file.
const char* const kNoDataFile =
    "svmtarn: no data file: name it after the options (svmtarn [options] <training data file>)\n";

TEST(CliUsage, BadOptionsAndMissingDataFileGoToStandardErrorWithStatusOne) {
  e2e::ScratchDir dir;
  // "-co" is the start of -convert and "-testing" extends -test, so these two cases show that
  // neither a prefix nor a longer word is taken for the option. In the last case -o stands at the
  // end with no value, and the report is still about the missing data file. A bad option is
  // reported under the path of the binary, a missing data file under the plain name svmtarn.
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"-x"}, std::string(SVMTARN_BIN) + ": bad option -x\n"},
      {{"-co", "2", "data"}, std::string(SVMTARN_BIN) + ": bad option -co\n"},
      {{"-sl", "-testing", "data"}, std::string(SVMTARN_BIN) + ": bad option -testing\n"},
      {{"-", "data"}, std::string(SVMTARN_BIN) + ": bad option -\n"},
      {{"-sl"}, std::string(kNoDataFile) + "No stub!\n"},
      {{"-c", "2", "-o"}, std::string(kNoDataFile) + "No stub!\n"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_EQ(r.out, "") << c.firstLine;
    // Has to be an ASSERT: if standard error were shorter than the expected line, substr below
    // would throw.
    ASSERT_EQ(r.err.compare(0, c.firstLine.size(), c.firstLine), 0) << r.err;
    expectUsage(r.err.substr(c.firstLine.size()));
  }
}

TEST(CliValues, QuestionMarkShowsTheCurrentValue) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  // The reply copies the form of the question: "-c=?" prints "c=1" and "-c ?" prints "c 1".
  // Arguments take effect from left to right, so "-it 7 -IT=?" answers 7, and upper case names the
  // same option. The default of -n is the largest 32-bit int, 2147483647, which stands for all
  // points.
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"-c=?", "-sl", "-convert", "f"}, "c=1\n"},
      {{"-c", "?", "-sl", "-convert", "f"}, "c 1\n"},
      {{"-C=3", "-c=?", "-sl", "-convert", "f"}, "c=3\n"},
      {{"-it", "7", "-IT=?", "-e", "1e-4", "-e=?", "-sl", "-convert", "f"}, "it=7\ne=0.0001\n"},
      {{"-n", "?", "-m=?", "-cneg=?", "-t", "?", "-sl", "-convert", "f"},
       "n 2147483647\nm=255\ncneg=1\nt 0\n"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << c.printed;
    EXPECT_EQ(r.out.compare(0, c.printed.size(), c.printed), 0) << r.out;
    // Asking for a value does not end the run: the conversion still follows and writes 2 x 2 = 4
    // values.
    EXPECT_NE(r.out.find("Writing completed (4 values written)"), std::string::npos) << r.out;
  }
}

// A value that is not a whole number of the option's kind and range is
// refused before anything runs: the reason on standard error, status 1, no model.
TEST(CliValues, MalformedAndOutOfRangeValuesAreRefused) {
  e2e::ScratchDir dir;
  dir.write("d", kTiny);
  // The cases cover trailing characters ("10abc"), fractions where an integer is needed, and
  // values just outside a range, such as -16 where -15 is the lowest. In "-c -sl" the next option
  // is consumed as the value and refused, not skipped. "-e=-1" shows that the form with an equals
  // sign is checked in the same way.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-c", "10abc"}, "-c: \"10abc\" (the loss penalty must be a finite number above 0)"},
      {{"-c", "0"}, "-c: \"0\" (the loss penalty must be a finite number above 0)"},
      {{"-c", "-sl"}, "-c: \"-sl\" (the loss penalty must be a finite number above 0)"},
      {{"-cneg", "2x"},
       "-cneg: \"2x\" (the factor on the penalty of negative labels must be a finite number above 0)"},
      {{"-e", "abc"}, "-e: \"abc\" (the tolerance must be a finite number above 0)"},
      {{"-e=-1"}, "-e: \"-1\" (the tolerance must be a finite number above 0)"},
      {{"-t", "2x"}, "-t: \"2x\" (the kernel type must be an integer, 0 to 3)"},
      {{"-it", "1.5"},
       "-it: \"1.5\" (the iteration limit must be an integer of at least 0, or from -1 to -15 to train on a "
       "fraction 4^it of the points)"},
      {{"-it", "-16"},
       "-it: \"-16\" (the iteration limit must be an integer of at least 0, or from -1 to -15 to train on a "
       "fraction 4^it of the points)"},
      {{"-n", "0.5"}, "-n: \"0.5\" (the number of points must be an integer of at least 1)"},
      {{"-n", "abc"}, "-n: \"abc\" (the number of points must be an integer of at least 1)"},
      {{"-n", "0"}, "-n: \"0\" (the number of points must be an integer of at least 1)"},
      {{"-m", "0"}, "-m: \"0\" (the rank (with -sized: the feature count) must be an integer of at least 1)"},
      {{"-m", "12k"},
       "-m: \"12k\" (the rank (with -sized: the feature count) must be an integer of at least 1)"},
      {{"-o", ""}, "-o: \"\" (the option needs a value)"},
  };
  for (const Case& c : cases) {
    // The case goes between -sl and the data file, so its option is never the last argument and a
    // data file is always named.
    std::vector<std::string> args = {"-sl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("d");
    e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    // Compares the whole stream: unlike a bad option, a bad value is not followed by the usage
    // text.
    EXPECT_EQ(r.err, "svmtarn: bad value for " + c.err + "\n");
    // No case gives a usable -o, so a model would appear under the default name, the data file's
    // name plus ".model".
    EXPECT_FALSE(e2e::fileExists(dir.file("d.model"))) << c.err;
  }
}

// LIBSVM's "-v K" is cross-validation; here -v shows the version.
TEST(CliValues, VersionOptionFollowedByANumberPointsToCrossValidation) {
  e2e::ScratchDir dir;
  dir.write("d", kTiny);
  // The number after -v makes the difference: with a plain file name there, as in VersionLine, the
  // version is printed and the status is 0.
  e2e::RunResult r = e2e::runSvmtarn({"-sl", "-v", "5", "d"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "svmtarn: -v prints the version; cross-validation is -cv K\n");
  EXPECT_FALSE(e2e::fileExists(dir.file("d.model")));
}

// -q prints only what went wrong: warnings and failures.
TEST(CliModes, QuietPrintsOnlyWarningsAndFailures) {
  e2e::ScratchDir dir;
  dir.copyFixture("data/heart_scale", "hs");
  // The order of the cases matters: the first run trains and leaves hs.model, which the second one
  // tests. One iteration is too few to converge, which gives status 3 and a warning, while a data
  // file that cannot be opened gives 255.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string printed;  // in standard output or standard error; "": nothing is printed
  } cases[] = {
      {{"-q", "-sl", "hs"}, 0, ""},
      {{"-sl", "-q", "-test", "-o", "hs.model", "hs"}, 0, ""},
      {{"-q", "-sl", "-cv", "3", "hs"}, 0, ""},
      {{"-q", "-sl", "-it", "1", "-o", "one.model", "hs"}, 3, "Warning: the model is not optimal"},
      {{"-q", "-sl", "absent"}, 255, "Cannot open data file absent"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.out << r.err;
    // Finding an empty string succeeds at position 0, so for the silent cases this line proves
    // nothing and the check below does the work.
    EXPECT_NE((r.out + r.err).find(c.printed), std::string::npos) << r.out << r.err;
    if (c.printed.empty()) {
      EXPECT_EQ(r.out + r.err, "");
    }
  }
  // Status 3 is a warning, not a refusal: the model that is not optimal is still saved.
  EXPECT_TRUE(e2e::fileExists(dir.file("one.model")));
}

TEST(CliModes, OmpSetsThreadsAndConversionRuns) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  e2e::RunResult r = e2e::runSvmtarn({"-omp", "4", "-sl", "-convert", "f"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("In convertData\n", 0), 0u) << r.out;
  // The label file opens with the number of points and of features, followed by one label a line.
  EXPECT_EQ(e2e::readFile(dir.file("f.lab")), "2 2\n1\n-1\n");
}

TEST(CliModes, TestModeWinsOverConversion) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  // No model has been trained in this directory, so the exit status is left unchecked. The test
  // asks only that the run is not killed by a signal and that no conversion output or files
  // appear.
  e2e::RunResult r = e2e::runSvmtarn({"-convert", "-test", "-sl", "f"}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out.find("In convertData"), std::string::npos) << r.out;
  EXPECT_FALSE(e2e::fileExists(dir.file("f.lab")));
  EXPECT_FALSE(e2e::fileExists(dir.file("f.dat")));
}

TEST(CliModes, NegativeIterationLimitSubSamplesTheData) {
  e2e::ScratchDir dir;
  std::string dense;
  // Ten points with one feature: point i has the value i, and the label is +1 for even i and -1
  // for odd i.
  for (int i = 0; i < 10; ++i) dense += (i % 2 ? "-1 1:" : "+1 1:") + std::to_string(i) + "\n";
  dir.write("f", dense);
  e2e::RunResult r = e2e::runSvmtarn({"-it", "-1", "-sld", "-convert", "f"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // -it -1 keeps 4^-1 of the points: 10 / 4 = 2.5, cut to 2. The header therefore reads 2 points
  // and 1 feature, and one label of each sign remains.
  EXPECT_EQ(e2e::readFile(dir.file("f.lab")), "2 1\n1\n-1\n");
  // Two points with one feature each, at 8 bytes a value, make 16 bytes.
  EXPECT_EQ(e2e::readFile(dir.file("f.dat")).size(), 16u);
}

// -seed fixes the folds of -cv: the same seed repeats them, another one
// deals the points differently.
TEST(CliModes, SeedFixesTheFoldsOfCrossValidation) {
  e2e::ScratchDir dir;
  dir.copyFixture("data/heart_scale", "hs");
  // Runs one cross-validation and returns its fold lines joined together. It returns a string, so
  // it has to use EXPECT: ASSERT works only in functions that return void.
  auto foldLines = [&dir](const std::vector<std::string>& seed) {
    std::vector<std::string> args = {"-sl", "-cv", "5"};
    args.insert(args.end(), seed.begin(), seed.end());
    args.push_back("hs");
    const e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string folds;
    // Each match starts at the newline before "Fold ". The copy begins one character later and
    // runs through the line's own newline: with a match at 10 and the next newline at 30, it takes
    // 20 characters, 11 to 30. The search resumes at 11, so the newline at 30 can still open the
    // next match.
    for (size_t at = r.out.find("\nFold "); at != std::string::npos; at = r.out.find("\nFold ", at + 1))
      folds += r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
    return folds;
  };
  const std::string seven = foldLines({"-seed", "7"});
  // Without this, output with no fold lines at all would pass the repeat check as two equal empty
  // strings.
  EXPECT_NE(seven, "");
  EXPECT_EQ(foldLines({"-seed", "7"}), seven);
  EXPECT_NE(foldLines({"-seed", "8"}), seven);
  // With no -seed the default of 1 applies, so these folds must differ from those of seed 7 too.
  EXPECT_NE(foldLines({}), seven);
}

// The README's table for users of LIBSVM and LIBLINEAR names only options the
// program has: every option in its "svmtarn" column is in the usage text.
TEST(CliDocs, OptionsOfTheLibsvmTableExist) {
  std::istringstream readme(e2e::readFile(std::string(FIXTURE_DIR) + "/../../README.md"));
  std::string line;
  // Reads up to and including the heading. If the heading is absent, the stream runs to its end,
  // which the next check reports.
  while (std::getline(readme, line) && line != "## Coming from LIBSVM or LIBLINEAR") {
  }
  ASSERT_FALSE(readme.eof()) << "no section \"Coming from LIBSVM or LIBLINEAR\"";
  // Splits a table row at its bars. "| a | b |" gives an empty cell, " a " and " b ": the spaces
  // stay, so the header is compared with " svmtarn ", and the empty first cell is there in header
  // and rows alike, which keeps the column numbers aligned.
  auto cells = [](const std::string& row) {
    std::vector<std::string> out;
    std::istringstream in(row);
    std::string cell;
    while (std::getline(in, cell, '|')) out.push_back(cell);
    return out;
  };
  // Skips the text between the heading and the table, and stops with the header row in line.
  while (std::getline(readme, line) && line.rfind('|', 0) != 0) {
  }
  const std::vector<std::string> header = cells(line);
  size_t column = 0;
  while (column < header.size() && header[column] != " svmtarn ") ++column;
  // Stops the test when the column is not found, since the index is used on the rows below.
  ASSERT_LT(column, header.size()) << line;
  // The options: the words starting with "-" in the column's code spans.
  std::vector<std::string> options;
  // The table ends at the first line without a leading bar. The dashed row under the header also
  // passes through here, but it has no code spans and adds nothing.
  while (std::getline(readme, line) && line.rfind('|', 0) == 0) {
    const std::vector<std::string> row = cells(line);
    // A row with fewer cells has nothing in this column, and reading it would go out of bounds.
    if (row.size() <= column) continue;
    const std::string& cell = row[column];
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
      const size_t close = cell.find('`', open + 1);
      // A backtick without a partner ends the cell, since no span can be cut from it.
      if (close == std::string::npos) break;
      std::istringstream span(cell.substr(open + 1, close - open - 1));
      // The second character must be a letter, so in "-it -1" the -1 counts as a value and only
      // -it is kept. A span such as "-c 10 -w-1 2" gives -c and -w.
      for (std::string word; span >> word;)
        if (word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]))) {
          // A class weight carries its label in the option: -w1, -w-1, -w<label> are -w.
          if (word[1] == 'w' && word.size() > 2) word = "-w";
          options.push_back(word);
        }
      // Moves on to the closing backtick, so the next search starts after it. Otherwise the
      // closing mark of one span would be read as the opening of another.
      open = close;
    }
  }
  // Guards against a parse that finds little or nothing, which would leave the loop below with
  // nothing to check. Repeated options count each time.
  EXPECT_GE(options.size(), 10u);
  e2e::ScratchDir dir;
  const e2e::RunResult usage = e2e::runSvmtarn({"-?"}, dir.path());
  // The newline and tab in front and the space behind make the whole name match: -c is not
  // satisfied by the lines of -cneg or -cv.
  for (const std::string& option : options)
    EXPECT_NE(usage.out.find("\n\t" + option + " "), std::string::npos) << option;
}

// Hostile and careless input: every failure says what failed, ends with a
// non-zero status and leaves no model or output file behind; outputs are
// written whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

const char* const kTwoPoints = "+1 1:1 2:0\n-1 1:0 2:1\n";

// Two dense lines of 2501 features.
std::string wideLines() {
  // Each entry brings its own leading space, so the label can be joined straight on: "+1" and "
  // 1:1 2:1 ..." give "+1 1:1 2:1 ...". The width is one more than the 2500 named in the message
  // DenseTooManyFeatures expects, so it is the smallest that must be refused.
  std::string line;
  for (int j = 1; j <= 2501; ++j) line += " " + std::to_string(j) + ":1";
  // The lines differ in their label alone: both classes are present, and neither line is wider
  // than the other, which would draw a different report ("more than ... features").
  return "+1" + line + "\n-1" + line + "\n";
}

// One row of the table below. Rows fill the fields by position, so a new field belongs at the end
// with a default; placed in the middle it would shift the values of the existing rows. A row that
// sets `model` must also spell out `fullOutput`, as ModelWithRepeatedBasisPoint does.
struct Fault {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Arguments after the program name. No shell splits them, so an empty string stays a real
  // argument, which EmptyGamma needs to give -g an empty value. Relative paths are resolved in the
  // scratch directory.
  std::vector<std::string> args;
  // The mark is cut off before anything is made: "no/" creates a directory "no" and "fifo|" a FIFO
  // "fifo". The names "m" and "keep.model" are taken, because the test writes those two after this
  // file and would replace it.
  const char* file;     // name of the data file written into the directory ("x/": a directory, "x|": a
                        // FIFO), or ""
  std::string content;  // its contents
  // The exact exit status. In this table refused options, refused command lines and the linear
  // kernel's dense-block refusals end with 1, failures over files, data or output with 255, and
  // runs that merely warn with 0.
  int status;
  // Searched for as a substring, so a row may hold just the telling part of a report.
  // TruncatedModelFile holds two lines with the newline between them, which also pins their order.
  const char* message;      // expected on standard error (a failure's report, or a warning)
  // Meant for an output the run would otherwise create, such as "d.model", the default model name
  // for training data "d". An empty string skips the check.
  const char* absent;       // a file the run must not leave behind, or ""
  bool fullOutput = false;  // standard output is /dev/full, which takes nothing
  // For a case that needs a data file and a special model at once. TruncatedModelFile and
  // ModelWithGammaZero write no data file and pass their model through `file` and `content`
  // instead.
  std::string model{};      // a model file "x.model" written into the directory as well, or ""
};

// A line in the program's own terms: its report forms of a failed
// allocation or call ("Variable x not initialised.", "unit:12:call:-1"), a
// vector module's report, or a bare message without file or reason.
bool internalLine(const std::string& line) {
  // Static, so the pattern is compiled once and not for each case. The second form wants digits
  // between two colons right after a name: "unit:12:call:-1" fits, while an ordinary "svmtarn: bad
  // value ..." does not, because a space follows its colon.
  static const std::regex internal(
      "Variable .*|[A-Za-z_]+:[0-9]+:.*|Error \\( Variable.*|No stub!|Not enough data to read\\.|dpotrf.*|"
      "Assertion failed.*|leaving\\.\\.\\.");
  // The pattern must cover the whole line, so a plain sentence that mentions one of these phrases
  // further in is still accepted. A dot does not match a newline, so callers pass a single line
  // without its line end.
  return std::regex_match(line, internal);
}

// runSvmtarn with standard output on /dev/full: every write to it fails.
e2e::RunResult runToFullOutput(const std::vector<std::string>& args, const fs::path& cwd) {
  // The test counts a file whose name starts with a dot as a leftover, so this capture has to be
  // removed before the directory is scanned.
  const fs::path errPath = cwd / ".stderr";
  const pid_t pid = ::fork();
  // The child leaves through _exit, which skips the exit handlers and stream buffers it inherited
  // from the test process; a normal exit could print buffered test output twice. Code 127 marks a
  // failed set-up or a failed exec, and no row expects it.
  if (pid == 0) {
    // Opening /dev/full succeeds; the error (no space left) comes with a write. For a buffered
    // stream that can be as late as the last flush, so a program that ignores the result of that
    // flush would seem to succeed.
    const int out = ::open("/dev/full", O_WRONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(cwd.c_str()) != 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv takes pointers to non-const characters, so the arguments are copied. argv keeps
    // pointers into these strings, and the copy must therefore stay alive and unchanged until the
    // exec.
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {const_cast<char*>(SVMTARN_BIN)};
    for (auto& a : copy) argv.push_back(a.data());
    // The closing null is how execv finds the end of the list. The alarm set next survives the
    // exec, so its 300 seconds apply to the program itself, and SIGALRM ends a run that hangs.
    argv.push_back(nullptr);
    ::alarm(300);
    ::execv(SVMTARN_BIN, argv.data());
    ::_exit(127);
  }
  // Waiting comes before reading, because the captured standard error is complete only once the
  // child has ended.
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Starts with status -1 and signal 0. A normal exit replaces the status, while a killed run
  // keeps -1 and sets the signal. The `out` field stays empty, since the device keeps nothing that
  // could be read back.
  e2e::RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.err = e2e::readFile(errPath.string());
  fs::remove(errPath);
  return r;
}

// googletest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Fault. Without it a failing case would be printed as a dump of the struct's bytes instead of its
// name.
void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

// Holds no state. Each row runs on a fixture object of its own and makes its own scratch
// directory, so no row sees files left by another.
class Hardening : public testing::TestWithParam<Fault> {};

// Prepares the directory, runs the program once and then compares what is left. The checks after
// the run are EXPECTs, so one report shows a wrong status, message and leftover together. Creating
// the FIFO is an ASSERT, because without it the row would exercise a missing file instead.
TEST_P(Hardening, EndsWithStatusAndMessageAndNoOutput) {
  const Fault& c = GetParam();
  e2e::ScratchDir dir;
  std::string file = c.file;
  // An empty name is dealt with first, because back() on an empty string is undefined. The mark is
  // read here, before pop_back removes it from the name.
  const char kind = file.empty() ? '\0' : file.back();
  if (kind == '/' || kind == '|') file.pop_back();
  if (kind == '/')
    fs::create_directory(dir.file(file));
  else if (kind == '|')
    ASSERT_EQ(::mkfifo(dir.file(file).c_str(), 0600), 0);
  else if (!file.empty())
    dir.write(file, c.content);
  // A linear model of two features for the test runs.
  const std::string model = "2 2 0\n2 0 2 1\n1\n-1\n";
  dir.write("m", model);
  // Its text is no model and serves only for the comparison at the end. ArgumentAfterDataFile
  // names it with -o and LabelsOverTheModelFile with -tl, so a run that opened its output before
  // checking its command line would empty it and be noticed.
  dir.write("keep.model", "previous model\n");
  if (!c.model.empty()) dir.write("x.model", c.model);
  // Nothing waits on a FIFO or reads a device for ever: a hung run would be
  // killed by the harness and show as a signal.
  e2e::RunResult r = c.fullOutput ? runToFullOutput(c.args, dir.path()) : e2e::runSvmtarn(c.args, dir.path());
  // A run stopped by its time limit shows SIGALRM here, and its status of -1 then fails the next
  // check as well.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // Failures and warnings reach standard error, whatever else shows them.
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.out << r.err;
  // A failure's report starts with a plain line, never with the program's
  // own names of its variables, calls or source units.
  if (c.status != 0) {
    // Without a newline find returns npos and substr takes the whole text. Judging the first line
    // alone matters for TruncatedModelFile: its report goes on with "Not enough data to read.",
    // which internalLine matches, but the plain sentence before it makes the report acceptable.
    EXPECT_FALSE(internalLine(r.err.substr(0, r.err.find('\n')))) << r.err;
  }
  if (*c.absent) {
    EXPECT_FALSE(e2e::fileExists(dir.file(c.absent))) << c.absent;
  }
  // The inputs are as they were.
  if (!file.empty() && !kind) {
    EXPECT_EQ(e2e::readFile(dir.file(file)), c.content);
  }
  // A deleted file fails this too, since readFile returns an empty string for a file it cannot
  // open.
  EXPECT_EQ(e2e::readFile(dir.file("m")), model);
  EXPECT_EQ(e2e::readFile(dir.file("keep.model")), "previous model\n");
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hardening,
    testing::Values(
        // Option values.
        Fault{"PenaltyNan",
              {"-sl", "-c", "nan", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -c: \"nan\"",
              "d.model"},
        Fault{"PenaltyInf",
              {"-sl", "-c", "inf", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -c: \"inf\"",
              "d.model"},
        Fault{"PenaltyNegative", {"-sl", "-c", "-1", "d"}, "d", kTwoPoints, 1, "bad value for -c", "d.model"},
        Fault{"NegativeFactorZero",
              {"-sl", "-cneg", "0", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -cneg",
              "d.model"},
        Fault{"ToleranceNan", {"-sl", "-e", "nan", "d"}, "d", kTwoPoints, 1, "bad value for -e", "d.model"},
        Fault{"KernelTypeFour",
              {"-sl", "-t", "4", "d"},
              "d",
              kTwoPoints,
              1,
              "Unknown kernel type 4 (use 0-3)",
              "d.model"},
        Fault{"PenaltyWithTrailingLetters",
              {"-sl", "-c", "10abc", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -c: \"10abc\"",
              "d.model"},
        Fault{"KernelTypeWithTrailingLetter",
              {"-sl", "-t", "2x", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -t: \"2x\"",
              "d.model"},
        Fault{"BadOptionFileLine",
              {"-sl", "m"},
              "tarn_ct_var.dat",
              "STEP_FRAC 0\n",
              1,
              "bad value for STEP_FRAC on line 1 of tarn_ct_var.dat: \"0\"",
              "m.model"},
        Fault{"ArgumentAfterDataFile",
              {"-sl", "-o", "keep.model", "d", "-test"},
              "d",
              kTwoPoints,
              1,
              "unexpected argument \"-test\" after the data file d",
              ""},
        // Outputs that cannot be written.
        Fault{"ModelInMissingDirectory",
              {"-sl", "-o", "no/dir/m.model", "d"},
              "d",
              kTwoPoints,
              255,
              "Cannot write model file no/dir/m.model: No such file or directory",
              ""},
        Fault{"ModelOnFullDevice",
              {"-sl", "-o", "/dev/full", "d"},
              "d",
              kTwoPoints,
              255,
              "Cannot write model file /dev/full: No space left on device",
              ""},
        Fault{"PredictionsInMissingDirectory",
              {"-sl", "-test", "-o", "m", "-to", "no/p.txt", "d"},
              "d",
              kTwoPoints,
              255,
              "Cannot write predictions file no/p.txt: No such file or directory",
              ""},
        // Outputs that name an input: refused before anything is read or written.
        Fault{"PredictionsOverTheDataFile",
              {"-sl", "-test", "-o", "m", "-to", "d", "d"},
              "d",
              kTwoPoints,
              255,
              "The predictions file d and the data file d are the same file",
              ""},
        Fault{"LabelsOverTheDataFileSpelledOtherwise",
              {"-sl", "-test", "-o", "m", "-tl", "./d", "d"},
              "d",
              kTwoPoints,
              255,
              "The label file ./d and the data file d are the same file",
              ""},
        Fault{"PredictionsOverTheModelFile",
              {"-sl", "-test", "-o", "m", "-to", "m", "d"},
              "d",
              kTwoPoints,
              255,
              "The predictions file m and the model file m are the same file",
              ""},
        Fault{"LabelsOverTheModelFile",
              {"-sl", "-test", "-o", "keep.model", "-tl", "keep.model", "d"},
              "d",
              kTwoPoints,
              255,
              "The label file keep.model and the model file keep.model are the same file",
              ""},
        Fault{"ModelOverTheTrainingData",
              {"-sl", "-o", "d", "d"},
              "d",
              kTwoPoints,
              255,
              "The model file d and the data file d are the same file",
              ""},
        Fault{"ModelOverTheLabelFileOfThePair",
              {"-o", "d.lab", "d"},
              "d.lab",
              "2 2\n1\n-1\n",
              255,
              "The model file d.lab and the data file d.lab are the same file",
              ""},
        Fault{"ModelOverTheValuesFileOfThePair",
              {"-o", "d.dat", "d"},
              "d.dat",
              std::string(32, '\0'),
              255,
              "The model file d.dat and the data file d.dat are the same file",
              ""},
        // Model files that are not regular files.
        Fault{"ModelIsAFifo",
              {"-sl", "-test", "-o", "fifo", "d"},
              "fifo|",
              "",
              255,
              "Cannot read model file fifo: not a regular file",
              ""},
        Fault{"ModelIsADevice",
              {"-sl", "-test", "-o", "/dev/zero", "d"},
              "",
              "",
              255,
              "Cannot read model file /dev/zero: not a regular file",
              ""},
        // Readers.
        Fault{"MissingDataFile",
              {"-sl", "absent"},
              "",
              "",
              255,
              "Cannot open data file absent: No such file or directory",
              "absent.model"},
        Fault{"DataFileIsADirectory",
              {"-sl", "no"},
              "no/",
              "",
              255,
              "Cannot read data file no: not a regular file",
              ""},
        Fault{"MissingLabelFile",
              {"absent"},
              "",
              "",
              255,
              "Cannot open label file absent.lab: No such file or directory",
              "absent.model"},
        Fault{"SparseTokenWithoutIndex",
              {"-sl", "d"},
              "d",
              "+1 1:1 :3 2:1\n-1 2:1\n",
              255,
              "Error in data file d, line 1: \":3\" is not an index:value pair",
              "d.model"},
        Fault{"SparseWordToken",
              {"-sl", "d"},
              "d",
              "+1 1:1\n-1 abc:3 2:1\n",
              255,
              "Error in data file d, line 2: \"abc:3\" is not an index:value pair",
              "d.model"},
        Fault{"DenseLineWithMoreFeatures",
              {"-sld", "d"},
              "d",
              "+1 1:1 2:0\n-1 1:0 2:1 3:5\n",
              255,
              "Error in data file d, line 2: more than 2 features",
              "d.model"},
        Fault{"TorchLineWithMoreValues",
              {"-st", "d"},
              "d",
              "2 3\n1 0 1\n0 1 -1 7\n",
              255,
              "Error in data file d, line 3: more than 2 values and a label",
              "d.model"},
        Fault{"DenseTooManyFeatures",
              {"-sld", "-t", "2", "d"},
              "d",
              wideLines(),
              255,
              "features; at most 2500 are supported",
              "d.model"},
        Fault{"HugeFeatureIndex",
              {"-sl", "-t", "0", "d"},
              "d",
              "+1 2147483647:1\n-1 1:1\n",
              1,
              "The linear kernel (-t 0) on 2147483647 features of d needs a dense block",
              "d.model"},
        // Sizes, headers and lines the readers refuse.
        Fault{"SizedFeaturesBelowTheLabelHeader",
              {"-sized", "-n", "2", "-m", "5", "d"},
              "d.lab",
              "2 13\n1\n-1\n",
              255,
              "Error in data file d.lab, line 1: the header says 13 features but -sized -m says 5",
              "d.model"},
        Fault{"SizedFeaturesBelowASparseIndex",
              {"-sl", "-sized", "-n", "2", "-m", "1", "d"},
              "d",
              kTwoPoints,
              255,
              "Error in data file d, line 1: feature index 2 is beyond the 1 features of -sized -m",
              "d.model"},
        Fault{"SizedPointsBeyondTheDenseLines",
              {"-sld", "-sized", "-n", "5", "-m", "2", "d"},
              "d",
              kTwoPoints,
              255,
              "Error in data file d, line 2: the file ends after 2 of the 5 points of -sized -n",
              "d.model"},
        Fault{"TorchFileShorterThanItsHeader",
              {"-st", "d"},
              "d",
              "3 3\n1 0 1\n\n0 1 -1\n",
              255,
              "Error in data file d, line 4: the file ends after 2 of the 3 points the header promises",
              "d.model"},
        Fault{"LabelHeaderWithAThirdWord",
              {"d"},
              "d.lab",
              "2 2 junk\n1\n-1\n",
              255,
              "Error in data file d.lab, line 1: the header must hold two whole numbers",
              "d.model"},
        Fault{"LabelHeaderWithAFraction",
              {"d"},
              "d.lab",
              "2 2.5\n1\n-1\n",
              255,
              "Error in data file d.lab, line 1: the header must hold two whole numbers",
              "d.model"},
        Fault{"SparseIndexGivenTwice",
              {"-sl", "d"},
              "d",
              "+1 2:1 1:1 2:7\n-1 2:1\n",
              255,
              "Error in data file d, line 1: feature index 2 appears twice",
              "d.model"},
        Fault{"SparseIndexFromZero",
              {"-sl", "d"},
              "d",
              "+1 0:1.5 1:2\n-1 1:1\n",
              255,
              "Error in data file d, line 1: feature index 0 is not positive: feature indices start at 1",
              "d.model"},
        Fault{"SparseTextWithoutAFormatOption",
              {"d"},
              "d",
              kTwoPoints,
              255,
              "d looks like SVMlight/LibSVM text: use -sl",
              "d.model"},
        Fault{"SparseIndexTooLargeForMemory",
              {"-sl", "d"},
              "d",
              "+1 2000000000:2\n" +
                  [] {
                    // Together with the line in front this makes 1 + 1999 = 2000 points, the first
                    // factor in the expected "2000 x 2000000000". Such a block would have
                    // 4,000,000,000,000 entries, yet the file itself is only about 14 kB, because
                    // the other points name feature 1 alone.
                    std::string lines;
                    for (int i = 0; i < 1999; ++i) lines += "-1 1:1\n";
                    return lines;
                  }(),
              1,
              "The linear kernel (-t 0) on 2000000000 features of d needs a dense block of 2000 x 2000000000",
              "d.model"},
        // Test mode.
        Fault{"NanFeatureInTestData",
              {"-sl", "-test", "-o", "m", "-to", "p.txt", "d"},
              "d",
              "+1 1:nan\n-1 2:1\n",
              255,
              "Feature 1 of the point on line 1 of d is not a finite number (nan)",
              "p.txt"},
        Fault{
            "LabelTheModelDoesNotKnow",
            {"-sl", "-test", "-o", "m", "-tl", "p.txt", "d"},
            "d",
            "0 1:1 2:0\n1 1:0 2:1\n",
            0,
            "Warning: 1 of 2 points have labels the model does not know (0); they are predicted but left out "
            "of the accuracy.",
            ""},
        Fault{"MissingModelFile",
              {"-sl", "-test", "-o", "absent", "d"},
              "d",
              kTwoPoints,
              255,
              "Cannot read model file absent: No such file or directory\n",
              ""},
        Fault{
            "TruncatedModelFile",
            {"-sl", "-test", "-o", "short", "d"},
            "short",
            "2 2 0\n2 0 2 1\n1\n",
            255,
            "Malformed model file short: it ends after line 3, where weight line 2 of 2 should follow.\nNot "
            "enough data to read.\n",
            ""},
        Fault{"ModelWithGammaZero",
              {"-sl", "-test", "-o", "g0", "-to", "p.txt", "d"},
              "g0",
              "2 2 0\n2 2 2 0\n1\n-1\n1 0\n0 1\n",
              255,
              "Malformed model file g0, line 2: the kernel gamma is not above 0",
              "p.txt"},
        Fault{
            "ModelWithRepeatedBasisPoint",
            {"-sl", "-test", "-o", "x.model", "-to", "p.txt", "d"},
            "d",
            kTwoPoints,
            255,
            "Malformed model file x.model: the kernel matrix of its 2 basis points is not positive definite "
            "(its factorisation fails at basis point 2)",
            "p.txt",
            false,
            "2 2 0\n2 2 2 1\n1\n-1\n1 0\n1 0\n"},
        // Command lines.
        Fault{"NoDataFile",
              {"-sl", "-c", "2"},
              "",
              "",
              1,
              "svmtarn: no data file: name it after the options",
              ""},
        Fault{"EmptyGamma",
              {"-sl", "-t", "2", "-g", "", "d"},
              "d",
              kTwoPoints,
              1,
              "bad value for -g: \"\"",
              "d.model"},
        Fault{"TwoFormats",
              {"-sl", "-st", "d"},
              "d",
              kTwoPoints,
              1,
              "svmtarn: -sl and -st name two formats of the data file: give one of -sl, -sld and -st",
              "d.model"},
        Fault{"SupportVectorOption", {"-sl", "-sv", "d"}, "d", kTwoPoints, 1, "bad option -sv", "d.model"},
        Fault{"ClassFewerThanFolds",
              {"-sl", "-cv", "2", "d"},
              "d",
              "+1 1:1 2:0\n-1 1:0 2:1\n-1 1:0 2:2\n-1 1:0 2:3\n",
              255,
              "class 1 has 1 point, fewer than the 2 folds; use fewer folds (-cv) or more points of every "
              "class",
              "d.model"},
        // Results.
        Fault{"RankTooLowForTheKernel",
              {"-sl", "-t", "2", "-m", "1", "-o", "r.model", "d"},
              "d",
              kTwoPoints,
              0,
              "Warning: the kernel basis of rank 1 leaves 0.49 of the kernel's trace unexplained; a larger "
              "rank "
              "(-m)",
              ""},
        Fault{"ResultsToAFullStandardOutput",
              {"-sl", "-o", "r.model", "d"},
              "d",
              kTwoPoints,
              255,
              "svmtarn: cannot write to standard output",
              "",
              true}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Blank and whitespace-only lines amid the points are skipped: every point of
// heart_scale is read and trained on, in each text format.
TEST(HardeningBlankLines, AreSkippedInEveryTextFormat) {
  // The sparse fixture is the single source of all three texts, so the formats carry the same
  // points and differ only in layout.
  const std::string text = e2e::readFile(e2e::fixturePath("train/heart_scale"));
  // The torch header counts columns, label included: 13 features and the label make 14.
  std::string sparse, dense, torch = "270 14\n";
  size_t start = 0;
  for (int k = 0; start < text.size(); ++k) {
    // A last line without a newline makes find return npos, which min turns into the end of the
    // text; start then moves past the end and the loop stops.
    const size_t stop = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, stop - start);
    start = stop + 1;
    // The label, then the 13 features with the absent ones zero.
    std::vector<std::string> words, x(13, "0");
    // Splits at single spaces and drops empty pieces, so doubled or trailing spaces add no words.
    // For "+1 1:0.7 " the words are "+1" and "1:0.7".
    for (size_t p = 0, q; p < line.size(); p = q + 1) {
      q = std::min(line.find(' ', p), line.size());
      if (q > p) words.push_back(line.substr(p, q - p));
    }
    // Starts at 1 because word 0 is the label.
    for (size_t w = 1; w < words.size(); ++w) {
      const size_t colon = words[w].find(':');
      // File indices start at 1 and x at 0, so "3:0.5" sets x[2] to "0.5". This relies on the
      // fixture's indices lying in 1 to 13. Values stay text, so no digits change on the way.
      x[std::stoul(words[w].substr(0, colon)) - 1] = words[w].substr(colon + 1);
    }
    // At k = 100 an empty line and one of a space and a tab go in front of the 101st point. With
    // points on both sides, a reader that stops at a blank line or counts it as a point cannot
    // arrive at 270.
    const std::string blank = k == 100 ? "\n \t\n" : "";
    sparse += blank + line + "\n";
    dense += blank + words[0];
    torch += blank;
    // Both layouts need all 13 values, zeros included. The dense one numbers them from 1 after the
    // label, while the torch one lists bare values and takes its label last.
    for (int j = 0; j < 13; ++j) {
      dense += " " + std::to_string(j + 1) + ":" + x[j];
      torch += x[j] + " ";
    }
    dense += "\n";
    torch += words[0] + "\n";
  }
  // Naming the pair type on the first entry lets the other two be written as bare braces.
  for (const auto& [flag, content] :
       {std::pair<std::string, std::string>{"-sl", sparse}, {"-sld", dense}, {"-st", torch}}) {
    // A new directory for each format keeps an f.model from an earlier round from satisfying the
    // last check.
    e2e::ScratchDir dir;
    dir.write("f", content);
    const e2e::RunResult r = e2e::runSvmtarn({flag, "-o", "f.model", "f"}, dir.path());
    EXPECT_EQ(r.status, 0) << flag << r.out << r.err;
    // The reader's own count is the real proof: a lost or invented point would still let training
    // finish with status 0.
    EXPECT_NE(r.out.find("Read 270 points of 13 features from f\n"), std::string::npos) << flag << r.out;
    EXPECT_TRUE(e2e::fileExists(dir.file("f.model"))) << flag;
  }
}

}  // namespace

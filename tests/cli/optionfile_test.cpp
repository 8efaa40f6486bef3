// Solver option file: line treatment, keywords, acceptance conditions and messages.
#include "cli/optionfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ipm/GlobalOpt.h"
#include "ipm/morva_util.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace {

// Reads `content` as the option file (no file when `content` is null) and
// applies its options to a fresh record; captures what they announce.
struct OptRun {
  // Owned by the result, so a test can inspect the record after the file and its directory are
  // gone.
  std::unique_ptr<GlobalOpt> opt;
  // Standard output of both steps, reading the file and applying its options.
  std::string out;
};

// Options are applied in the order in which the reader returns them, so a keyword given twice is
// announced twice and its later value stands. Each call has its own directory, which keeps tests
// that run in parallel apart.
OptRun readWith(const char* content) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X characters, so this must be a writable array; `dir`
  // points into it.
  char tmpl[] = "/tmp/optionfile_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/tarn_ct_var.dat";
  // Binary mode keeps CR and LF bytes as the test wrote them. The temporary stream closes at the
  // end of the statement, so the content is on disk before the reader opens it. With null content
  // the path names no file.
  if (content) std::ofstream(path, std::ios::binary) << content;
  testing::internal::CaptureStdout();
  OptRun r;
  r.opt = std::make_unique<GlobalOpt>();
  for (const SolverOption& o : readOptionFile(path.c_str()))
    ApplyGlobalOptKeyword(r.opt.get(), o.first.c_str(), o.second);
  // Text still in the stdio buffer has to be written out before the capture ends.
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  fs::remove_all(dir);
  return r;
}

// Compares field by field with exact equality, which suits values that are either untouched
// defaults or parsed from the same number. A field added to GlobalOpt must be added here too, or a
// change to it goes unnoticed.
bool sameOpt(const GlobalOpt& a, const GlobalOpt& b) {
  return a.iter_limit == b.iter_limit && a.conv_tol == b.conv_tol && a.force_feas == b.force_feas &&
         a.det_num_prob == b.det_num_prob && a.cure_num_prob == b.cure_num_prob &&
         a.init_regxy == b.init_regxy && a.ro_reg == b.ro_reg && a.def_pdregth == b.def_pdregth &&
         a.always_hoc == b.always_hoc && a.weighted_hoc == b.weighted_hoc &&
         a.use_sparse_schur == b.use_sparse_schur && a.start_box == b.start_box &&
         a.step_frac == b.step_frac && a.max_corr == b.max_corr && a.stop_rule == b.stop_rule;
}

bool sameAsDefaults(const GlobalOpt& a) { return sameOpt(a, GlobalOpt{}); }

}  // namespace

// A missing file is a normal case: nothing is printed and the record keeps its built-in values.
TEST(GlobalOpt, AbsentFileGivesDefaultsSilently) {
  OptRun r = readWith(nullptr);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.opt->iter_limit, 75);
  EXPECT_DOUBLE_EQ(r.opt->conv_tol, 1e-6);
  EXPECT_DOUBLE_EQ(r.opt->init_regxy, 1e-8);
  EXPECT_DOUBLE_EQ(r.opt->ro_reg, 1e-8);
  EXPECT_DOUBLE_EQ(r.opt->def_pdregth, 1e-12);
}

TEST(GlobalOpt, ConvTolOnlyLine) {
  OptRun r = readWith("CONV_TOL 1e-8\n");
  EXPECT_EQ(r.out, "OPTION: Set Convergence Tolerance to 1.00e-08\n");
  EXPECT_DOUBLE_EQ(r.opt->conv_tol, 1e-8);
  // Starts from the defaults and changes one field, so the comparison also shows that the keyword
  // touched none of the other compared fields.
  GlobalOpt expect;
  expect.conv_tol = 1e-8;
  EXPECT_TRUE(sameOpt(*r.opt, expect));
}

// One row of the keyword table: file content, the exact announcements, and a check of the
// resulting record. `check` is a plain function pointer, so its lambdas cannot capture anything.
struct KeywordCase {
  const char* file;
  const char* output;
  void (*check)(const GlobalOpt&);
};

// Empty because the parameter carries all the data; the class gives TEST_P and the instantiation
// below a common name.
class GlobalOptKeyword : public testing::TestWithParam<KeywordCase> {};

// The whole output is compared, so an extra or missing announcement fails a row even when the
// field is right.
TEST_P(GlobalOptKeyword, MessageAndField) {
  const KeywordCase& k = GetParam();
  OptRun r = readWith(k.file);
  EXPECT_EQ(r.out, k.output);
  k.check(*r.opt);
}

// Rows with several lines also test the order of the messages. Comment lines, unknown names and
// the lowercase "conv_tol" print nothing and change nothing. In the STOP_RULE rows the first line
// sets 0 and the second replaces it, with both announced.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobalOptKeyword,
    testing::Values(
        KeywordCase{"ITER_LIMIT 12\n", "OPTION: Set Iteration Limit to 12\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 12); }},
        KeywordCase{"# 5\n#  comment line\n\nUNKNOWN 3\nconv_tol 1\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
        KeywordCase{
            "FORCE_FEAS 1\nDET_NUM_PROB 1\nCURE_NUM_PROB 1\n",
            "OPTION: LAGGING: force convergence of feasibility before optimality\n"
            "OPTION: Detect numerical problems => return on increase in near convergence\n"
            "OPTION: Cure numerical problems: also decrease the PushVar amounts\n",
            [](const GlobalOpt& o) { EXPECT_EQ(o.force_feas + o.det_num_prob + o.cure_num_prob, 3); }},
        KeywordCase{"INIT_REGXY 1e-6\nRO_REG 2e-9\nDEF_PDREGTH 1e-10\n",
                    "OPTION: Initialise dynamic pdRegx/y regularization to 1e-06\n"
                    "OPTION: Use RO_REG = 2e-09\n"
                    "OPTION: Set default PDREGTH to 1e-10\n",
                    [](const GlobalOpt& o) {
                      // The numbers are announced in short form, but the record must hold the
                      // parsed value itself.
                      EXPECT_DOUBLE_EQ(o.init_regxy, 1e-6);
                      EXPECT_DOUBLE_EQ(o.ro_reg, 2e-9);
                      EXPECT_DOUBLE_EQ(o.def_pdregth, 1e-10);
                    }},
        KeywordCase{"ALWAYS_HOC 1\nWEIGHTED_HOC 20\n",
                    "OPTION: Always do at least one higher-order corrector\n"
                    "OPTION: Use the weighted correctors technique with 9 steps\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.always_hoc, 1);
                      // The file asks for 20, but the count is cut to 9 before it is stored, and
                      // the message reports the 9.
                      EXPECT_EQ(o.weighted_hoc, 9);
                    }},
        KeywordCase{"WEIGHTED_HOC 0\n", "OPTION: Use the weighted correctors technique with 0 steps\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.weighted_hoc, 0); }},
        // A switch set to 0 is off, as without the line.
        KeywordCase{"FORCE_FEAS 0\nALWAYS_HOC 0\nUSE_SPARSE_SCHUR 0\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
        // The earlier start and path, keyword by keyword.
        KeywordCase{"START_BOX 0\nSTEP_FRAC 0.9995\nMAX_CORR 4\n",
                    "OPTION: Start from one shift of every variable\n"
                    "OPTION: Take 0.9995 of the longest step\n"
                    "OPTION: At most 4 corrector passes per iteration\n",
                    [](const GlobalOpt& o) {
                      // Zero is a valid setting with a message of its own, not a switch turned off
                      // in silence.
                      EXPECT_EQ(o.start_box, 0.0);
                      EXPECT_EQ(o.step_frac, 0.9995);
                      EXPECT_EQ(o.max_corr, 4);
                    }},
        KeywordCase{"START_BOX 0.25\nMAX_CORR 50\n",
                    "OPTION: Start boxed variables at least 0.25 of the box from their bounds\n"
                    "OPTION: At most 20 corrector passes per iteration\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.start_box, 0.25);
                      // 50 is above the ceiling of 20, so it is reduced rather than refused, and
                      // the announcement shows the reduced number.
                      EXPECT_EQ(o.max_corr, 20);
                    }},
        KeywordCase{"STOP_RULE 0\nSTOP_RULE 1\n",
                    "OPTION: Stop on the relative gap alone\n"
                    "OPTION: Stop on the relative gap and the primal and dual infeasibilities\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.stop_rule, 1); }},
        KeywordCase{"STOP_RULE 0\nSTOP_RULE 2\n",
                    "OPTION: Stop on the relative gap alone\n"
                    "OPTION: Stop on the problem's optimality certificate\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.stop_rule, 2); }},
        KeywordCase{"USE_SPARSE_SCHUR 1\n", "OPTION: Use sparse Schur complement\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.use_sparse_schur, 1); }},
        // Huge counts are clamped to the int range; no CR/LF trouble.
        KeywordCase{"ITER_LIMIT 1e300\r\nCONV_TOL\t1e-7",
                    "OPTION: Set Iteration Limit to 2147483647\n"
                    "OPTION: Set Convergence Tolerance to 1.00e-07\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 2147483647); }}));

// A solver option line whose value the keyword does not take is refused
// with the keyword, the line, the file and the values allowed (status 1).
TEST(GlobalOpt, ValuesAKeywordDoesNotTakeAreRefused) {
  struct Case {
    const char* file;
    const char* message;  // FILE stands for the file's path
  } cases[] = {
      {"STEP_FRAC 0\n", "bad value for STEP_FRAC on line 1 of FILE: \"0\" (a number above 0 and below 1)"},
      {"STEP_FRAC 2\n", "bad value for STEP_FRAC on line 1 of FILE: \"2\" (a number above 0 and below 1)"},
      {"# start\nSTART_BOX -1\n",
       "bad value for START_BOX on line 2 of FILE: \"-1\" (a number from 0 to 0.5)"},
      {"START_BOX 0.5x\n", "bad value for START_BOX on line 1 of FILE: \"0.5x\" (a number from 0 to 0.5)"},
      {"START_BOX 0.1 0.2\n",
       "bad value for START_BOX on line 1 of FILE: \"0.1 0.2\" (a number from 0 to 0.5)"},
      {"MAX_CORR 0\n",
       "bad value for MAX_CORR on line 1 of FILE: \"0\" (an integer of at least 1; above 20 counts as 20)"},
      {"MAX_CORR 2.5\n",
       "bad value for MAX_CORR on line 1 of FILE: \"2.5\" (an integer of at least 1; above 20 counts as 20)"},
      {"CONV_TOL 0\n", "bad value for CONV_TOL on line 1 of FILE: \"0\" (a number above 0)"},
      {"CONV_TOL nan\n", "bad value for CONV_TOL on line 1 of FILE: \"nan\" (a number above 0)"},
      {"CONV_TOL inf\n", "bad value for CONV_TOL on line 1 of FILE: \"inf\" (a number above 0)"},
      {"CONV_TOL abc\n", "bad value for CONV_TOL on line 1 of FILE: \"abc\" (a number above 0)"},
      {"ITER_LIMIT -5\n", "bad value for ITER_LIMIT on line 1 of FILE: \"-5\" (an integer of at least 1)"},
      {"ITER_LIMIT 12.9\n",
       "bad value for ITER_LIMIT on line 1 of FILE: \"12.9\" (an integer of at least 1)"},
      {"ITER_LIMIT 20\n\nITER_LIMIT\r\n",
       "bad value for ITER_LIMIT on line 3 of FILE: \"\" (an integer of at least 1)"},
      {"WEIGHTED_HOC -1\n",
       "bad value for WEIGHTED_HOC on line 1 of FILE: \"-1\" (an integer of at least 0; above 9 counts as "
       "9)"},
      {"FORCE_FEAS 4\n", "bad value for FORCE_FEAS on line 1 of FILE: \"4\" (0 (off) or 1 (on))"},
      {"FORCE_FEAS nan\n", "bad value for FORCE_FEAS on line 1 of FILE: \"nan\" (0 (off) or 1 (on))"},
      {"STOP_RULE 3\n", "bad value for STOP_RULE on line 1 of FILE: \"3\" (0, 1 or 2)"},
      {"STOP_RULE -1\n", "bad value for STOP_RULE on line 1 of FILE: \"-1\" (0, 1 or 2)"},
  };
  namespace fs = std::filesystem;
  for (const Case& c : cases) {
    char tmpl[] = "/tmp/optionfile_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const std::string path = std::string(dir) + "/tarn_ct_var.dat";
    std::ofstream(path, std::ios::binary) << c.file;
    testing::internal::CaptureStderr();
    // Stays -1 if nothing is thrown, so a value wrongly accepted fails the status check below.
    int status = -1;
    try {
      // The result is dropped because the refusal has to come from reading alone, before any
      // option is applied to a record.
      readOptionFile(path.c_str());
    } catch (const TarnError& e) {
      status = e.status();
    }
    // The capture is fetched and the directory removed before the checks, so a failed expectation
    // leaves neither behind for the next case.
    std::string err = testing::internal::GetCapturedStderr();
    fs::remove_all(dir);
    EXPECT_EQ(status, 1) << c.file;
    // The program name and the line end are the same in every refusal, so the table leaves them
    // out.
    std::string expected = std::string("svmtarn: ") + c.message + "\n";
    // The directory name differs on each run, so the real path can only be filled in here. Every
    // message must contain the placeholder: replace throws if find does not succeed.
    expected.replace(expected.find("FILE"), 4, path);
    EXPECT_EQ(err, expected);
  }
}

// The first line has 12 characters, 1500 spaces and then another 12, more than the reader takes as
// one line. Its start still counts as an option, but the ITER_LIMIT at its end must be neither
// applied nor taken for a line of its own. Reading goes on normally at the next newline, as
// CONV_TOL shows.
TEST(GlobalOpt, OverlongLineRemainderIsNotReadAsALine) {
  std::string content = "FORCE_FEAS 1" + std::string(1500, ' ') + "ITER_LIMIT 9\nCONV_TOL 1e-3\n";
  OptRun r = readWith(content.c_str());
  EXPECT_EQ(r.out,
            "OPTION: LAGGING: force convergence of feasibility before optimality\n"
            "OPTION: Set Convergence Tolerance to 1.00e-03\n");
  // 75 is the default, so the 9 from the cut-off part never reached the record.
  EXPECT_EQ(r.opt->iter_limit, 75);
}

// Keywords of features the solver does not have are ignored like any line
// that is not an option: no announcement, no failure.
TEST(GlobalOpt, KeywordsWithoutAnEffectAreNotOptions) {
  // The valid option comes last to show that the ignored lines before it do not stop the reading.
  OptRun r = readWith("WS_DO 1\nWS_BALANCE_XZ 0.5\nPRTLEV 3\nDIFFDIR 1\nSPARSE_ORD 1\nMAX_CORR 5\n");
  EXPECT_EQ(r.out, "OPTION: At most 5 corrector passes per iteration\n");
  for (const char* kw : {"WS_DO", "WS_BALANCE_XZ", "PRTLEV", "DIFFDIR", "SPARSE_ORD"})
    EXPECT_NE(solverOptionProblem(kw, 1.0), "") << kw;
  EXPECT_EQ(solverOptionProblem("MAX_CORR", 5), "");
  // The keyword is known but 0.5 is not an integer of at least 1, so a problem is reported for the
  // value, not only for unknown names.
  EXPECT_NE(solverOptionProblem("MAX_CORR", 0.5), "");
}

// Two option records must not share one GlobalOpt: setting the limit to 3 in the second leaves the
// first at 75.
TEST(GlobalOpt, OptionsRecordOwnsAFreshRecord) {
  MorvaOptionsPtr o(NewMorvaOptions());
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(o->glopt);
  MorvaOptionsPtr o2(NewMorvaOptions());
  EXPECT_NE(o2->glopt.get(), o->glopt.get());
  o2->glopt->iter_limit = 3;
  EXPECT_EQ(o->glopt->iter_limit, 75);
  // Freeing a null record must be accepted and do no harm.
  FreeMorvaOptions(nullptr);
}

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

using namespace svmtarn;

namespace {

// Reads `content` as the option file (no file when `content` is null) and
// applies its options to a fresh record; captures what they announce.
struct OptRun {
  std::unique_ptr<GlobalOpt> opt;
  std::string out;
};

OptRun readWith(const char* content) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/optionfile_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/tarn_ct_var.dat";
  if (content) std::ofstream(path, std::ios::binary) << content;
  testing::internal::CaptureStdout();
  OptRun r;
  r.opt = std::make_unique<GlobalOpt>();
  for (const SolverOption& o : readOptionFile(path.c_str()))
    ApplyGlobalOptKeyword(r.opt.get(), o.first.c_str(), o.second);
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  fs::remove_all(dir);
  return r;
}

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
  GlobalOpt expect;
  expect.conv_tol = 1e-8;
  EXPECT_TRUE(sameOpt(*r.opt, expect));
}

struct KeywordCase {
  const char* file;
  const char* output;
  void (*check)(const GlobalOpt&);
};

class GlobalOptKeyword : public testing::TestWithParam<KeywordCase> {};

TEST_P(GlobalOptKeyword, MessageAndField) {
  const KeywordCase& k = GetParam();
  OptRun r = readWith(k.file);
  EXPECT_EQ(r.out, k.output);
  k.check(*r.opt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobalOptKeyword,
    testing::Values(
        KeywordCase{"ITER_LIMIT 12.9\n", "OPTION: Set Iteration Limit to 12\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 12); }},
        KeywordCase{"ITER_LIMIT 0\nITER_LIMIT -4\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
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
                      EXPECT_DOUBLE_EQ(o.init_regxy, 1e-6);
                      EXPECT_DOUBLE_EQ(o.ro_reg, 2e-9);
                      EXPECT_DOUBLE_EQ(o.def_pdregth, 1e-10);
                    }},
        KeywordCase{"ALWAYS_HOC 1\nWEIGHTED_HOC 20\n",
                    "OPTION: Always do at least one higher-order corrector\n"
                    "OPTION: Use the weighted correctors technique with 9 steps\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.always_hoc, 1);
                      EXPECT_EQ(o.weighted_hoc, 9);
                    }},
        KeywordCase{"WEIGHTED_HOC 0.5\n", "OPTION: Use the weighted correctors technique with 0 steps\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.weighted_hoc, 0); }},
        KeywordCase{"WEIGHTED_HOC 0\nWEIGHTED_HOC -1\n",
                    "OPTION: Use the weighted correctors technique with 0 steps\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.weighted_hoc, 0); }},
        // The earlier start and path, keyword by keyword.
        KeywordCase{"START_BOX 0\nSTEP_FRAC 0.9995\nMAX_CORR 4\n",
                    "OPTION: Start from one shift of every variable\n"
                    "OPTION: Take 0.9995 of the longest step\n"
                    "OPTION: At most 4 corrector passes per iteration\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.start_box, 0.0);
                      EXPECT_EQ(o.step_frac, 0.9995);
                      EXPECT_EQ(o.max_corr, 4);
                    }},
        KeywordCase{"START_BOX 0.25\nMAX_CORR 50\n",
                    "OPTION: Start boxed variables at least 0.25 of the box from their bounds\n"
                    "OPTION: At most 20 corrector passes per iteration\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.start_box, 0.25);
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
        // Values outside the accepted ranges are ignored without a message.
        KeywordCase{"STOP_RULE 3\nSTOP_RULE -1\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
        KeywordCase{"START_BOX 0.6\nSTART_BOX -1\nSTEP_FRAC 1\nSTEP_FRAC 0\nMAX_CORR 0.5\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
        KeywordCase{"USE_SPARSE_SCHUR 1\n", "OPTION: Use sparse Schur complement\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.use_sparse_schur, 1); }},
        // Unscannable or non-finite numbers: the line is ignored, and the
        // following line is unaffected by it.
        KeywordCase{"ITER_LIMIT 20\nCONV_TOL abc\nITER_LIMIT\nCONV_TOL inf\nFORCE_FEAS nan\n",
                    "OPTION: Set Iteration Limit to 20\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.iter_limit, 20);
                      EXPECT_DOUBLE_EQ(o.conv_tol, 1e-6);
                      EXPECT_EQ(o.force_feas, 0);
                    }},
        // Huge counts are clamped to the int range; no CR/LF trouble.
        KeywordCase{"ITER_LIMIT 1e300\r\nCONV_TOL\t1e-7",
                    "OPTION: Set Iteration Limit to 2147483647\n"
                    "OPTION: Set Convergence Tolerance to 1.00e-07\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 2147483647); }}));

TEST(GlobalOpt, OverlongLineRemainderIsNotReadAsALine) {
  std::string content = "FORCE_FEAS 4" + std::string(1500, ' ') + "ITER_LIMIT 9\nCONV_TOL 1e-3\n";
  OptRun r = readWith(content.c_str());
  EXPECT_EQ(r.out,
            "OPTION: LAGGING: force convergence of feasibility before optimality\n"
            "OPTION: Set Convergence Tolerance to 1.00e-03\n");
  EXPECT_EQ(r.opt->iter_limit, 75);
}

// Keywords of features the solver does not have are ignored like any line
// that is not an option: no announcement, no failure.
TEST(GlobalOpt, KeywordsWithoutAnEffectAreNotOptions) {
  OptRun r = readWith("WS_DO 1\nWS_BALANCE_XZ 0.5\nPRTLEV 3\nDIFFDIR 1\nSPARSE_ORD 1\nMAX_CORR 5\n");
  EXPECT_EQ(r.out, "OPTION: At most 5 corrector passes per iteration\n");
  for (const char* kw : {"WS_DO", "WS_BALANCE_XZ", "PRTLEV", "DIFFDIR", "SPARSE_ORD"})
    EXPECT_NE(solverOptionProblem(kw, 1.0), "") << kw;
  EXPECT_EQ(solverOptionProblem("MAX_CORR", 5), "");
  EXPECT_NE(solverOptionProblem("MAX_CORR", 0.5), "");
}

TEST(GlobalOpt, OptionsRecordOwnsAFreshRecord) {
  MorvaOptionsPtr o(NewMorvaOptions());
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(o->glopt);
  MorvaOptionsPtr o2(NewMorvaOptions());
  EXPECT_NE(o2->glopt.get(), o->glopt.get());
  o2->glopt->iter_limit = 3;
  EXPECT_EQ(o->glopt->iter_limit, 75);
  FreeMorvaOptions(nullptr);
}

// Option file reader: keywords, acceptance conditions and messages.
#include "ipm/GlobalOpt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ipm/morva_util.h"
#include "support/tarn_death.h"

using namespace svmtarn;

namespace {

// Runs ReadGlobalOpt in a fresh scratch directory holding `content` as the
// option file (no file when `content` is null); captures standard output.
struct OptRun {
  // Owns the record that ReadGlobalOpt returned; it stays valid after the scratch directory is
  // gone.
  std::unique_ptr<GlobalOpt> opt;
  // Holds standard output from the ReadGlobalOpt call alone, since the capture starts just before
  // it and ends just after.
  std::string out;
};

// Takes no path because ReadGlobalOpt looks up a fixed file name in the working directory. The
// helper therefore moves the whole process into a scratch directory and back again, so it must not
// run at the same time as other code in this process that uses relative paths.
OptRun readWith(const char* content) {
  namespace fs = std::filesystem;
  // mkdtemp overwrites the six X characters in place, so the template must be a writable array;
  // the returned pointer refers to this same array and is valid only while it is in scope.
  char tmpl[] = "/tmp/globalopt_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  // Saved before the change of directory, as the old path cannot be recovered afterwards.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  // Binary mode keeps "\r\n" in a test exactly as written. The stream is a temporary, destroyed at
  // the end of the statement, so the text is flushed and the file closed before ReadGlobalOpt
  // opens it.
  if (content) std::ofstream("tarn_ct_var.dat", std::ios::binary) << content;
  testing::internal::CaptureStdout();
  OptRun r;
  r.opt = ReadGlobalOpt();
  // Pushes text still held in the C output buffer into the capture before the capture is read.
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  // Leaves the scratch directory before deleting it, so that the process does not end up in a
  // directory that no longer exists and later relative paths work again.
  fs::current_path(old);
  fs::remove_all(dir);
  return r;
}

// Compares field by field with exact ==, doubles included. That is strict enough here because both
// sides hold either an untouched default or the same decimal number. A field added to GlobalOpt
// must be added to this list too, otherwise a keyword that changes it by mistake goes unnoticed.
bool sameOpt(const GlobalOpt& a, const GlobalOpt& b) {
  return a.prtlev == b.prtlev && a.iter_limit == b.iter_limit && a.conv_tol == b.conv_tol &&
         a.diffdir == b.diffdir && a.n_diffdir == b.n_diffdir && a.diffdirlev == b.diffdirlev &&
         a.force_feas == b.force_feas && a.det_num_prob == b.det_num_prob &&
         a.cure_num_prob == b.cure_num_prob && a.init_regxy == b.init_regxy && a.ro_reg == b.ro_reg &&
         a.def_pdregth == b.def_pdregth && a.always_hoc == b.always_hoc && a.weighted_hoc == b.weighted_hoc &&
         a.sparse_ord == b.sparse_ord && a.use_sparse_schur == b.use_sparse_schur && a.ws_do == b.ws_do &&
         a.ws_gap_adv_cen == b.ws_gap_adv_cen && a.ws_ret_adv_cen_it == b.ws_ret_adv_cen_it &&
         a.ws_beg_cen_it == b.ws_beg_cen_it && a.ws_target == b.ws_target &&
         a.ws_adjust_bnds == b.ws_adjust_bnds && a.ws_adjust_z == b.ws_adjust_z &&
         a.ws_balance_xz == b.ws_balance_xz && a.ws_unblk == b.ws_unblk &&
         a.ws_n_unblk_it == b.ws_n_unblk_it && a.ws_unblk_lev == b.ws_unblk_lev &&
         a.ws_fs_tw_ana == b.ws_fs_tw_ana && a.ws_fs_tw_step == b.ws_fs_tw_step &&
         a.start_box == b.start_box && a.step_frac == b.step_frac && a.max_corr == b.max_corr &&
         a.stop_rule == b.stop_rule;
}

// Measures against whatever GlobalOpt{} holds, so it does not notice a changed default; the
// literal numbers in AbsentFileGivesDefaultsSilently do that.
bool sameAsDefaults(const GlobalOpt& a) { return sameOpt(a, GlobalOpt{}); }

}  // namespace

TEST(GlobalOpt, AbsentFileGivesDefaultsSilently) {
  // Null means that no file is created, which differs from an empty file.
  OptRun r = readWith(nullptr);
  EXPECT_EQ(r.out, "");
  // The defaults are written out as literals, so changing one in GlobalOpt fails here and has to
  // be a deliberate step.
  EXPECT_EQ(r.opt->iter_limit, 75);
  EXPECT_DOUBLE_EQ(r.opt->conv_tol, 1e-6);
  EXPECT_DOUBLE_EQ(r.opt->init_regxy, 1e-8);
  EXPECT_DOUBLE_EQ(r.opt->ro_reg, 1e-8);
  EXPECT_DOUBLE_EQ(r.opt->def_pdregth, 1e-12);
  EXPECT_DOUBLE_EQ(r.opt->diffdirlev, 0.1);
  EXPECT_EQ(r.opt->prtlev, 1);
  EXPECT_EQ(r.opt->ws_adjust_bnds, 1);
  EXPECT_EQ(r.opt->ws_adjust_z, 1);
  EXPECT_DOUBLE_EQ(r.opt->ws_balance_xz, 1.0);
}

TEST(GlobalOpt, ConvTolOnlyLine) {
  OptRun r = readWith("CONV_TOL 1e-8\n");
  EXPECT_EQ(r.out, "OPTION: Set Convergence Tolerance to 1.00e-08\n");
  EXPECT_DOUBLE_EQ(r.opt->conv_tol, 1e-8);
  // Starts from the defaults and changes one field, so the comparison also fails if the CONV_TOL
  // line touches any other compared field.
  GlobalOpt expect;
  expect.conv_tol = 1e-8;
  EXPECT_TRUE(sameOpt(*r.opt, expect));
}

struct KeywordCase {
  // Whole content of the option file; a row may hold several lines, which are applied in order to
  // one record.
  const char* file;
  // Complete expected output, not a part of it: an empty string demands that the reader stays
  // silent.
  const char* output;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*check)(const GlobalOpt&);
};

// Has no state of its own; it only gives TEST_P its parameter type.
class GlobalOptKeyword : public testing::TestWithParam<KeywordCase> {};

TEST_P(GlobalOptKeyword, MessageAndField) {
  const KeywordCase& k = GetParam();
  OptRun r = readWith(k.file);
  // Exact equality checks the order of the messages and also fails on an extra one, for example a
  // message for a line that should be ignored.
  EXPECT_EQ(r.out, k.output);
  k.check(*r.opt);
}

// Each row runs on its own fresh file and record. The early rows fix the conversion of numbers:
// ITER_LIMIT 12.9 is cut to 12, and 0 or -4 is dropped without a message, whereas PRTLEV accepts
// -3. Keywords are case-sensitive, as the lower-case conv_tol line has no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobalOptKeyword,
    testing::Values(
        KeywordCase{"WS_DO 1\n", "OPTION: Do Warmstart\n", [](const GlobalOpt& o) { EXPECT_EQ(o.ws_do, 1); }},
        KeywordCase{"PRTLEV -3\n", "OPTION: Set printing level to -3\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.prtlev, -3); }},
        KeywordCase{"ITER_LIMIT 12.9\n", "OPTION: Set Iteration Limit to 12\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 12); }},
        KeywordCase{"ITER_LIMIT 0\nITER_LIMIT -4\n", "",
                    [](const GlobalOpt& o) { EXPECT_TRUE(sameAsDefaults(o)); }},
        KeywordCase{"DIFFDIR 2\n#DIFFDIR 4\nDIFFDIRLEV 0.25\n",
                    "OPTION: DiffDir: Split the ASD into three parts\n"
                    "OPTION: DiffDir: On first 4 iterations\n"
                    "OPTION: DiffDir: Unblock is stepsize below 0.250000\n",
                    [](const GlobalOpt& o) {
                      // The value 2 is stored as 1, so the keyword acts as a switch and does not
                      // keep its number.
                      EXPECT_EQ(o.diffdir, 1);
                      // The leading # belongs to the keyword #DIFFDIR. A # followed by a space, as
                      // in the next row, matches no keyword and the line is skipped.
                      EXPECT_EQ(o.n_diffdir, 4);
                      EXPECT_DOUBLE_EQ(o.diffdirlev, 0.25);
                    }},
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
                      // Each of the three lines has its own value, so a keyword that wrote into a
                      // neighbour's field would be caught.
                      EXPECT_DOUBLE_EQ(o.init_regxy, 1e-6);
                      EXPECT_DOUBLE_EQ(o.ro_reg, 2e-9);
                      EXPECT_DOUBLE_EQ(o.def_pdregth, 1e-10);
                    }},
        KeywordCase{"ALWAYS_HOC 1\nWEIGHTED_HOC 20\n",
                    "OPTION: Always do at least one higher-order corrector\n"
                    "OPTION: Use the weighted correctors technique with 9 steps\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.always_hoc, 1);
                      // The requested 20 is capped at 9, and the message reports the capped
                      // number. In the rows below, 0.5 is cut to 0 and accepted, while -1 is
                      // ignored.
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
                      // Zero is a valid START_BOX value with its own message, unlike the negative
                      // one rejected further down.
                      EXPECT_EQ(o.start_box, 0.0);
                      EXPECT_EQ(o.step_frac, 0.9995);
                      EXPECT_EQ(o.max_corr, 4);
                    }},
        KeywordCase{"START_BOX 0.25\nMAX_CORR 50\n",
                    "OPTION: Start boxed variables at least 0.25 of the box from their bounds\n"
                    "OPTION: At most 20 corrector passes per iteration\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.start_box, 0.25);
                      // 50 is clamped to 20 rather than ignored; a MAX_CORR below one, such as
                      // 0.5, is ignored instead.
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
        KeywordCase{"SPARSE_ORD 0\nSPARSE_ORD 1\nSPARSE_ORD 2\n",
                    "OPTION: Set Ordering Scheme to Metis\nOPTION: Set Ordering Scheme to MMD\n"
                    "OPTION: Set Ordering Scheme to ",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.sparse_ord, 2); }},
        KeywordCase{"USE_SPARSE_SCHUR 1\n", "OPTION: Use sparse Schur complement\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.use_sparse_schur, 1); }},
        KeywordCase{"WS_GAP_ADV_CEN 0.5\nWS_BEG_CEN_IT 3\nWS_RET_ADV_CEN_IT 2\nWS_TARGET 1\n",
                    "OPTION: Set gap of advanced point to 0.500000\n"
                    "OPTION: Set number of centering iterations at beginning 3\n"
                    "OPTION: Set number of centering iters before returning advanced point 2\n"
                    "OPTION: Use a target vector of complementarity pairs\n",
                    [](const GlobalOpt& o) {
                      EXPECT_DOUBLE_EQ(o.ws_gap_adv_cen, 0.5);
                      EXPECT_EQ(o.ws_beg_cen_it, 3);
                      EXPECT_EQ(o.ws_ret_adv_cen_it, 2);
                      EXPECT_EQ(o.ws_target, 1);
                    }},
        KeywordCase{"WS_ADJUST_BNDS 0\nWS_ADJUST_Z 0\nWS_BALANCE_XZ 0\n",
                    "OPTION: DONT Adjust x to reflect changes in bounds\n"
                    "OPTION: DONT Adjust z to reflect changes in objective\n"
                    "OPTION: DONT Balance Complementarity Products\n",
                    [](const GlobalOpt& o) {
                      // All three defaults are nonzero (1, 1 and 1.0), so reading zero here proves
                      // that the lines took effect.
                      EXPECT_EQ(o.ws_adjust_bnds, 0);
                      EXPECT_EQ(o.ws_adjust_z, 0);
                      // Zero switches balancing off. It is accepted although 0.5, also below one,
                      // ends the program.
                      EXPECT_EQ(o.ws_balance_xz, 0.0);
                    }},
        KeywordCase{"WS_ADJUST_BNDS 1\nWS_ADJUST_Z 3\nWS_BALANCE_XZ 2\n",
                    "OPTION: Adjust x to reflect changes in bounds\n"
                    "OPTION: Adjust z to reflect changes in objective\n"
                    "OPTION: Balance Compl Products to within a factor 2.000000 of mu\n",
                    [](const GlobalOpt& o) { EXPECT_DOUBLE_EQ(o.ws_balance_xz, 2.0); }},
        KeywordCase{"WS_UNBLK 1\nWS_N_UNBLK_IT 5\nWS_UNBLK_LEV -0.5\n",
                    "OPTION: Switch Unblocking ON\nOPTION: Do 5 Unblocking iterations\n"
                    "OPTION: Unblock all components that block below -0.500000\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.ws_unblk, 1);
                      EXPECT_EQ(o.ws_n_unblk_it, 5);
                      // A negative level is stored as given, with no lower limit at zero.
                      EXPECT_DOUBLE_EQ(o.ws_unblk_lev, -0.5);
                    }},
        KeywordCase{"WS_FS_TW_Ana 1\n", "OPTION: WS_ForwardSens_TenWorst_Analyse set to 1\n",
                    [](const GlobalOpt& o) {
                      EXPECT_EQ(o.ws_fs_tw_ana, 1);
                      // The analysis keyword alone must not switch on the step.
                      EXPECT_EQ(o.ws_fs_tw_step, 0);
                    }},
        KeywordCase{"WS_FS_TW_Step 1\n",
                    "OPTION: WS_ForwardSens_TenWorst_Analyse set to 1\n"
                    "OPTION: WS_ForwardSens_TenWorst_TakeStep set to 1\n",
                    [](const GlobalOpt& o) {
                      // The file names only the step keyword, yet the analysis is switched on with
                      // it and announced first.
                      EXPECT_EQ(o.ws_fs_tw_ana, 1);
                      EXPECT_EQ(o.ws_fs_tw_step, 1);
                    }},
        // Unscannable or non-finite numbers: the line is ignored, and the
        // following line is unaffected by it.
        KeywordCase{"ITER_LIMIT 20\nCONV_TOL abc\nITER_LIMIT\nCONV_TOL inf\nPRTLEV nan\n",
                    "OPTION: Set Iteration Limit to 20\n",
                    [](const GlobalOpt& o) {
                      // The later ITER_LIMIT line has no number and must neither reset the 20 nor
                      // take its number from the next line.
                      EXPECT_EQ(o.iter_limit, 20);
                      // Still the default: "abc" cannot be scanned, and "inf" can be but is not
                      // finite.
                      EXPECT_DOUBLE_EQ(o.conv_tol, 1e-6);
                      EXPECT_EQ(o.prtlev, 1);
                    }},
        // Huge counts are clamped to the int range; no CR/LF trouble.
        KeywordCase{"ITER_LIMIT 1e300\r\nCONV_TOL\t1e-7",
                    "OPTION: Set Iteration Limit to 2147483647\n"
                    "OPTION: Set Convergence Tolerance to 1.00e-07\n",
                    [](const GlobalOpt& o) { EXPECT_EQ(o.iter_limit, 2147483647); }}));

TEST(GlobalOpt, OverlongLineRemainderIsNotReadAsALine) {
  // "PRTLEV 4" is 8 characters, so with 1500 blanks ITER_LIMIT starts at offset 1508 of the same
  // line. A reader that took the rest of a long line for a new one would set the limit to 9. The
  // CONV_TOL line shows that reading resumes properly after the newline.
  std::string content = "PRTLEV 4" + std::string(1500, ' ') + "ITER_LIMIT 9\nCONV_TOL 1e-3\n";
  OptRun r = readWith(content.c_str());
  EXPECT_EQ(r.out, "OPTION: Set printing level to 4\nOPTION: Set Convergence Tolerance to 1.00e-03\n");
  // The default 75 proves that the tail of the long line was dropped.
  EXPECT_EQ(r.opt->iter_limit, 75);
}

TEST(GlobalOpt, BalanceBelowOneEndsTheProgramAsAFailure) {
  // Values between 0 (off) and 1 are tested here by 0.5; it is not skipped like other out-of-range
  // numbers but stops the process with a failure code.
  TARN_EXPECT_EXIT(readWith("WS_BALANCE_XZ 0.5\n"), testing::ExitedWithCode(255), "leaving");
}

TEST(GlobalOpt, OptionsRecordOwnsAFreshRecord) {
  MorvaOptionsPtr o(NewMorvaOptions());
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(o->glopt);
  MorvaOptionsPtr o2(NewMorvaOptions());
  EXPECT_NE(o2->glopt.get(), o->glopt.get());
  // Changes one record and reads the other, which must keep its default 75; a shared or static
  // record would show 3.
  o2->glopt->iter_limit = 3;
  EXPECT_EQ(o->glopt->iter_limit, 75);
  // Releasing a null record must be harmless.
  FreeMorvaOptions(nullptr);
}

// Tuning record of the interior point solver and the option file
// "tarn_ct_var.dat" that fills it.
#pragma once

#include <memory>

namespace svmtarn {

// One field per option keyword, in keyword-table order; ints for switches and
// counts, doubles for tolerances and levels. Defaults as documented below.
struct GlobalOpt {
  int prtlev = 1;               // PRTLEV
  int iter_limit = 75;          // ITER_LIMIT
  double conv_tol = 1e-6;       // CONV_TOL
  int diffdir = 0;              // DIFFDIR
  int n_diffdir = 0;            // #DIFFDIR
  double diffdirlev = 0.1;      // DIFFDIRLEV
  int force_feas = 0;           // FORCE_FEAS
  int det_num_prob = 0;         // DET_NUM_PROB
  int cure_num_prob = 0;        // CURE_NUM_PROB
  double init_regxy = 1e-8;     // INIT_REGXY
  double ro_reg = 1e-8;         // RO_REG
  double def_pdregth = 1e-12;   // DEF_PDREGTH
  int always_hoc = 0;           // ALWAYS_HOC
  int weighted_hoc = 3;         // WEIGHTED_HOC
  int sparse_ord = 0;           // SPARSE_ORD
  int use_sparse_schur = 0;     // USE_SPARSE_SCHUR
  int ws_do = 0;                // WS_DO
  double ws_gap_adv_cen = 0.0;  // WS_GAP_ADV_CEN
  int ws_ret_adv_cen_it = 0;    // WS_RET_ADV_CEN_IT
  int ws_beg_cen_it = 0;        // WS_BEG_CEN_IT
  int ws_target = 0;            // WS_TARGET
  int ws_adjust_bnds = 1;       // WS_ADJUST_BNDS
  int ws_adjust_z = 1;          // WS_ADJUST_Z
  double ws_balance_xz = 1.0;   // WS_BALANCE_XZ
  int ws_unblk = 0;             // WS_UNBLK
  int ws_n_unblk_it = 0;        // WS_N_UNBLK_IT
  double ws_unblk_lev = 0.0;    // WS_UNBLK_LEV
  int ws_fs_tw_ana = 0;         // WS_FS_TW_Ana
  int ws_fs_tw_step = 0;        // WS_FS_TW_Step
  // Start and path. START_BOX 0, STEP_FRAC 0.9995, MAX_CORR 4 and
  // WEIGHTED_HOC 0 give the earlier iteration sequence.
  double start_box = 0.1;   // START_BOX: boxed starting values kept in [κu, (1−κ)u] (0: one shift)
  double step_frac = 0.99;  // STEP_FRAC: fraction of the longest step taken
  int max_corr = 9;         // MAX_CORR: corrector passes per iteration (second-order + centrality)
  // Stop test. 0: the relative gap alone; 1: the relative gap and the primal
  // and dual infeasibilities (scaled by 1 + |b| and 1 + |c|); 2: as 1, but a
  // problem that brings its own optimality certificate stops when that is
  // below the tolerance.
  int stop_rule = 2;  // STOP_RULE
};

// Creates a record with the defaults, reads "tarn_ct_var.dat" from the
// working directory when it can be opened (messages on standard output) and
// returns the record. A value the program refuses (WS_BALANCE_XZ between 0
// and 1) prints its message and throws TarnError with status 0.
//
// Line treatment: each line is scanned as a keyword token followed by one
// number. Lines whose keyword is not in the table, whose number cannot be
// scanned, or whose number is not finite (inf, nan) are ignored without a
// message. Lines longer than 998 characters are scanned on their first 998
// characters; the rest of such a line is discarded. Integer fields take the
// number truncated toward zero, clamped to the int range.
std::unique_ptr<GlobalOpt> ReadGlobalOpt();

// Applies one keyword/value pair to `opt` exactly as a line of the option file
// would (messages included). Returns 1 when the keyword is in the table.
int ApplyGlobalOptKeyword(GlobalOpt* opt, const char* keyword, double v);

}  // namespace svmtarn

// Option file "tarn_ct_var.dat": keyword table, acceptance rules and messages.
#include "ipm/GlobalOpt.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/log.h"
#include "util/parutil.h"

namespace svmtarn {

namespace {

// Integer fields take the value truncated toward zero, clamped to int range.
int toInt(double v) {
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

void line(const char* text) { logInfo("%s\n", text); }

constexpr int kReadChars = 998;  // characters taken by one read of a line

}  // namespace

int ApplyGlobalOptKeyword(GlobalOpt* opt, const char* kw, double v) {
  auto is = [kw](const char* name) { return std::strcmp(kw, name) == 0; };

  if (is("WS_DO")) {
    if (v > 0) {
      opt->ws_do = 1;
      line("OPTION: Do Warmstart");
    }
  } else if (is("PRTLEV")) {
    opt->prtlev = toInt(v);
    logInfo("OPTION: Set printing level to %d\n", opt->prtlev);
  } else if (is("ITER_LIMIT")) {
    if (v > 0) {
      opt->iter_limit = toInt(v);
      logInfo("OPTION: Set Iteration Limit to %d\n", opt->iter_limit);
    }
  } else if (is("CONV_TOL")) {
    if (v > 0) {
      opt->conv_tol = v;
      logInfo("OPTION: Set Convergence Tolerance to %.2e\n", opt->conv_tol);
    }
  } else if (is("DIFFDIR")) {
    if (v > 0) {
      opt->diffdir = 1;
      line("OPTION: DiffDir: Split the ASD into three parts");
    }
  } else if (is("#DIFFDIR")) {
    if (v > 0) {
      opt->n_diffdir = toInt(v);
      logInfo("OPTION: DiffDir: On first %d iterations\n", opt->n_diffdir);
    }
  } else if (is("DIFFDIRLEV")) {
    if (v > 0) {
      opt->diffdirlev = v;
      logInfo("OPTION: DiffDir: Unblock is stepsize below %f\n", opt->diffdirlev);
    }
  } else if (is("FORCE_FEAS")) {
    if (v > 0) {
      opt->force_feas = 1;
      line("OPTION: LAGGING: force convergence of feasibility before optimality");
    }
  } else if (is("DET_NUM_PROB")) {
    if (v > 0) {
      opt->det_num_prob = 1;
      line("OPTION: Detect numerical problems => return on increase in near convergence");
    }
  } else if (is("CURE_NUM_PROB")) {
    if (v > 0) {
      opt->cure_num_prob = 1;
      line("OPTION: Cure numerical problems: also decrease the PushVar amounts");
    }
  } else if (is("INIT_REGXY")) {
    if (v > 0) {
      opt->init_regxy = v;
      logInfo("OPTION: Initialise dynamic pdRegx/y regularization to %g\n", opt->init_regxy);
    }
  } else if (is("RO_REG")) {
    if (v > 0) {
      opt->ro_reg = v;
      logInfo("OPTION: Use RO_REG = %g\n", opt->ro_reg);
    }
  } else if (is("DEF_PDREGTH")) {
    if (v > 0) {
      opt->def_pdregth = v;
      logInfo("OPTION: Set default PDREGTH to %g\n", opt->def_pdregth);
    }
  } else if (is("ALWAYS_HOC")) {
    if (v > 0) {
      opt->always_hoc = 1;
      line("OPTION: Always do at least one higher-order corrector");
    }
  } else if (is("WEIGHTED_HOC")) {
    if (v >= 0) {
      opt->weighted_hoc = toInt(v < 9 ? v : 9);
      logInfo("OPTION: Use the weighted correctors technique with %d steps\n", opt->weighted_hoc);
    }
  } else if (is("SPARSE_ORD")) {
    opt->sparse_ord = toInt(v);
    logInfo("OPTION: Set Ordering Scheme to ");
    if (opt->sparse_ord == 0)
      line("Metis");
    else if (opt->sparse_ord == 1)
      line("MMD");
  } else if (is("USE_SPARSE_SCHUR")) {
    if (v > 0) {
      opt->use_sparse_schur = 1;
      line("OPTION: Use sparse Schur complement");
    }
  } else if (is("WS_GAP_ADV_CEN")) {
    if (v > 0) {
      opt->ws_gap_adv_cen = v;
      logInfo("OPTION: Set gap of advanced point to %f\n", opt->ws_gap_adv_cen);
    }
  } else if (is("WS_BEG_CEN_IT")) {
    if (v > 0) {
      opt->ws_beg_cen_it = toInt(v);
      logInfo("OPTION: Set number of centering iterations at beginning %d\n", opt->ws_beg_cen_it);
    }
  } else if (is("WS_RET_ADV_CEN_IT")) {
    if (v > 0) {
      opt->ws_ret_adv_cen_it = toInt(v);
      logInfo("OPTION: Set number of centering iters before returning advanced point %d\n",
              opt->ws_ret_adv_cen_it);
    }
  } else if (is("WS_TARGET")) {
    if (v > 0) {
      opt->ws_target = 1;
      line("OPTION: Use a target vector of complementarity pairs");
    }
  } else if (is("WS_ADJUST_BNDS")) {
    if (v > 0) {
      opt->ws_adjust_bnds = 1;
      line("OPTION: Adjust x to reflect changes in bounds");
    } else {
      opt->ws_adjust_bnds = 0;
      line("OPTION: DONT Adjust x to reflect changes in bounds");
    }
  } else if (is("WS_ADJUST_Z")) {
    if (v > 0) {
      opt->ws_adjust_z = 1;
      line("OPTION: Adjust z to reflect changes in objective");
    } else {
      opt->ws_adjust_z = 0;
      line("OPTION: DONT Adjust z to reflect changes in objective");
    }
  } else if (is("WS_BALANCE_XZ")) {
    if (v >= 1) {
      opt->ws_balance_xz = v;
      logInfo("OPTION: Balance Compl Products to within a factor %f of mu\n", opt->ws_balance_xz);
    } else if (v > 0) {
      char text[96];
      std::snprintf(text, sizeof text, "OPTION: ERROR cannot accept WS_balance_xz=%f < 1\n", v);
      tarnFail(stdout, -1, text);
    } else {
      opt->ws_balance_xz = 0.0;
      line("OPTION: DONT Balance Complementarity Products");
    }
  } else if (is("WS_UNBLK")) {
    if (v > 0) {
      opt->ws_unblk = 1;
      line("OPTION: Switch Unblocking ON");
    }
  } else if (is("WS_N_UNBLK_IT")) {
    if (v > 0) {
      opt->ws_n_unblk_it = toInt(v);
      logInfo("OPTION: Do %d Unblocking iterations\n", opt->ws_n_unblk_it);
    }
  } else if (is("WS_UNBLK_LEV")) {
    opt->ws_unblk_lev = v;
    logInfo("OPTION: Unblock all components that block below %f\n", opt->ws_unblk_lev);
  } else if (is("WS_FS_TW_Ana")) {
    if (v > 0) {
      opt->ws_fs_tw_ana = 1;
      line("OPTION: WS_ForwardSens_TenWorst_Analyse set to 1");
    }
  } else if (is("WS_FS_TW_Step")) {
    if (v > 0) {
      opt->ws_fs_tw_ana = 1;
      opt->ws_fs_tw_step = 1;
      line("OPTION: WS_ForwardSens_TenWorst_Analyse set to 1");
      line("OPTION: WS_ForwardSens_TenWorst_TakeStep set to 1");
    }
  } else if (is("START_BOX")) {
    if (v >= 0 && v <= 0.5) {
      opt->start_box = v;
      if (v > 0)
        logInfo("OPTION: Start boxed variables at least %g of the box from their bounds\n", v);
      else
        line("OPTION: Start from one shift of every variable");
    }
  } else if (is("STEP_FRAC")) {
    if (v > 0 && v < 1) {
      opt->step_frac = v;
      logInfo("OPTION: Take %g of the longest step\n", v);
    }
  } else if (is("MAX_CORR")) {
    if (v >= 1) {
      opt->max_corr = toInt(v < 20 ? v : 20);
      logInfo("OPTION: At most %d corrector passes per iteration\n", opt->max_corr);
    }
  } else if (is("STOP_RULE")) {
    if (v >= 0 && v <= 2) {
      opt->stop_rule = toInt(v);
      if (opt->stop_rule == 0)
        line("OPTION: Stop on the relative gap alone");
      else if (opt->stop_rule == 1)
        line("OPTION: Stop on the relative gap and the primal and dual infeasibilities");
      else
        line("OPTION: Stop on the problem's optimality certificate");
    }
  } else {
    return 0;
  }
  return 1;
}

std::unique_ptr<GlobalOpt> ReadGlobalOpt() {
  auto opt = std::make_unique<GlobalOpt>();

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("tarn_ct_var.dat", "r"), std::fclose);
  if (!file) return opt;
  FILE* f = file.get();

  char buf[kReadChars + 1];
  char keyword[kReadChars + 1];
  bool continuation = false;  // the previous read ended inside an overlong line
  while (std::fgets(buf, sizeof buf, f)) {
    const size_t len = std::strlen(buf);
    const bool complete = (len > 0 && buf[len - 1] == '\n') || std::feof(f);
    const bool skip = continuation;
    continuation = !complete;
    if (skip) continue;  // remainder of an overlong line

    double v = 0.0;
    if (std::sscanf(buf, "%998s%lf", keyword, &v) != 2) continue;
    if (!std::isfinite(v)) continue;
    ApplyGlobalOptKeyword(opt.get(), keyword, v);
  }
  file.reset();
  return opt;
}

}  // namespace svmtarn

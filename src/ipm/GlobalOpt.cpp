// Solver tuning keywords: the table, acceptance rules and messages.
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
  // The limits are tested before the cast because converting an out-of-range double to int is
  // undefined. NaN would pass both tests, but the callers' own comparisons have already rejected
  // it.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// The text goes through "%s", so a percent sign in a message is not taken as a format.
void line(const char* text) { logInfo("%s\n", text); }

}  // namespace

int ApplyGlobalOptKeyword(GlobalOpt* opt, const char* kw, double v) {
  auto is = [kw](const char* name) { return std::strcmp(kw, name) == 0; };

  if (is("ITER_LIMIT")) {
    if (v > 0) {
      opt->iter_limit = toInt(v);
      logInfo("OPTION: Set Iteration Limit to %d\n", opt->iter_limit);
    }
  } else if (is("CONV_TOL")) {
    if (v > 0) {
      opt->conv_tol = v;
      logInfo("OPTION: Set Convergence Tolerance to %.2e\n", opt->conv_tol);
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
  } else if (is("USE_SPARSE_SCHUR")) {
    if (v > 0) {
      opt->use_sparse_schur = 1;
      line("OPTION: Use sparse Schur complement");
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
  } else if (is("CENTRING")) {
    if (v == 0 || v == 1 || v == 2 || v == 3) {
      opt->centring = toInt(v);
      if (opt->centring == 0)
        line("OPTION: Fixed barrier targets");
      else if (opt->centring == 1)
        line("OPTION: Barrier targets from the affine-scaling step");
      else if (opt->centring == 2)
        line("OPTION: Barrier targets from the affine-scaling step, start scaled with the bounds");
      else
        line(
            "OPTION: Barrier targets from the affine-scaling step, start chosen by the scaling of the "
            "estimates");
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

}  // namespace svmtarn

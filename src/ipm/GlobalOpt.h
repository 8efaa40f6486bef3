// Tuning record of the interior point solver and its keywords (the lines of
// the program's option file "tarn_ct_var.dat").
#pragma once

#include <memory>
#include <string>

namespace svmtarn {

// One field per option keyword, in keyword-table order; ints for switches and
// counts, doubles for tolerances and levels. Defaults as documented below.
struct GlobalOpt {
  int iter_limit = 75;         // ITER_LIMIT
  double conv_tol = 1e-6;      // CONV_TOL
  int force_feas = 0;          // FORCE_FEAS
  int det_num_prob = 0;        // DET_NUM_PROB
  int cure_num_prob = 0;       // CURE_NUM_PROB
  double init_regxy = 1e-8;    // INIT_REGXY
  double ro_reg = 1e-8;        // RO_REG
  double def_pdregth = 1e-12;  // DEF_PDREGTH
  int always_hoc = 0;          // ALWAYS_HOC
  int weighted_hoc = 3;        // WEIGHTED_HOC
  int use_sparse_schur = 0;    // USE_SPARSE_SCHUR
  // Start and path. START_BOX 0, STEP_FRAC 0.9995, MAX_CORR 4,
  // WEIGHTED_HOC 0 and CENTRING 0 give the earlier iteration sequence.
  double start_box = 0.1;   // START_BOX: boxed starting values kept in [κu, (1−κ)u] (0: one shift)
  double step_frac = 0.99;  // STEP_FRAC: fraction of the longest step taken
  int max_corr = 9;         // MAX_CORR: corrector passes per iteration (second-order + centrality)
  // CENTRING 1: each iteration's barrier target follows the affine-scaling
  // step (σ = (μ_aff/μ)³ of the average complementarity μ); 0: the fixed
  // targets (with the lines above, the earlier iteration sequence); 2: as 1,
  // and the start's complementarity grows with the size of the upper bounds
  // rather than with its square (fewer iterations on badly scaled data that
  // no hyperplane nearly separates, more on data that one does); 3: as 1,
  // but a problem whose boxed estimates are well scaled (within one box
  // width of their boxes, averaging at most a tenth of them, with bounds
  // not small against the dual estimates) starts as with 2 and its boxed
  // values at least min(START_BOX, 0.01) of the box from their bounds
  // (large, well-scaled linear problems take a third of the iterations).
  int centring = 1;  // CENTRING
  // Stop test. 0: the relative gap alone; 1: the relative gap and the primal
  // and dual infeasibilities (scaled by 1 + |b| and 1 + |c|); 2: as 1, but a
  // problem that brings its own optimality certificate stops when that is
  // below the tolerance.
  int stop_rule = 2;  // STOP_RULE
};

// Empty when applying the keyword with this value would take effect;
// otherwise why not (an unknown keyword, a value it does not accept).
std::string solverOptionProblem(const char* keyword, double value);

// Applies one keyword/value pair to `opt`, announcing it in the log
// ("OPTION: ..."); a value the keyword does not accept changes nothing and
// says nothing. Returns 1 when the keyword is in the table.
int ApplyGlobalOptKeyword(GlobalOpt* opt, const char* keyword, double v);

}  // namespace svmtarn

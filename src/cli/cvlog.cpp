/*
 * Rewrites the Info text of a cross-validation run line by line, replacing the solver's output
 * with one summary per fold. The sink of the returned log feeds text to a shared state, which
 * joins the pieces into whole lines and sorts each line by its wording: fold headings and results,
 * solver lines, lines said once, and the rest, which passes through. Solver stop lines are tallied
 * from a fold's training line on, and the tally is printed just before that fold's accuracy or
 * error line. Text of other levels skips the sorting.
 */
#include "cli/cvlog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "util/textformat.h"

namespace svmtarn {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the line is not
// scanned.
bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// A row of the solver's iteration log: an iteration number, then the two
// objectives.
bool isIterationRow(const std::string& line) {
  // All three numbers must convert; whatever follows them on the line is ignored.
  int iteration = 0;
  double pObj = 0.0, dObj = 0.0;
  return std::sscanf(line.c_str(), "%d %le %le", &iteration, &pObj, &dObj) == 3;
}

// Lines of one solve that the fold's summary stands for.
bool isSolveLine(const std::string& line) {
  static const char* const prefixes[] = {
      "Setting up options",
      " Itn\t",
      "Stopped: ",
      "(pObj and dObj",
      "Objective values from final SVM solve",
      "Primal obj: ",
      "Problems with final convergence",
      "Now pushVarFact",
      "Recovered",
      "FEASIBILITY LAGGING",
  };
  for (const char* p : prefixes)
    if (startsWith(line, p)) return true;
  // Both parts are required, so another line that merely starts with "Class " is not swallowed.
  if (startsWith(line, "Class ") && line.find(" versus the rest") != std::string::npos) return true;
  return isIterationRow(line);
}

// Lines that say the same in every fold: said once.
bool isRunLine(const std::string& line) {
  return startsWith(line, "OPTION: ") || startsWith(line, "Labels: ") || startsWith(line, "Balancing ") ||
         startsWith(line, "Setting up linear kernel") ||
         line.find(" classes: one versus the rest") != std::string::npos;
}

// Tally of one fold's stop lines. The iteration range and the worst precision cover optimal solves
// only and carry no meaning while `optimal` is 0.
struct FoldSolves {
  int fold = 0, folds = 0;
  int optimal = 0, near = 0, limit = 0, failed = 0;
  int fewestIterations = 0, mostIterations = 0;
  double worstPrecision = 0.0;

  // Members not named in the braces fall back to their initialisers, so every count restarts at 0.
  void clear(int f, int k) { *this = FoldSolves{f, k}; }

  // Counts a solver's stop line; false for any other line.
  bool count(const std::string& line) {
    int iterations = 0;
    double precision = 0.0;
    // The objective is read by %*e without being stored or counted, so a full match returns 2.
    if (std::sscanf(line.c_str(), "Opt Sol %*e found after %d iters (rel precision %le)", &iterations,
                    &precision) == 2) {
      // The first optimal solve sets the range outright, since the initial 0 would win every later
      // minimum; `optimal` may therefore be raised only after these three lines.
      fewestIterations = optimal == 0 ? iterations : std::min(fewestIterations, iterations);
      mostIterations = optimal == 0 ? iterations : std::max(mostIterations, iterations);
      worstPrecision = optimal == 0 ? precision : std::max(worstPrecision, precision);
      ++optimal;
      return true;
    }
    if (startsWith(line, "NEAR Opt Sol ")) {
      ++near;
      return true;
    }
    if (startsWith(line, "Excess Iters Limit")) {
      ++limit;
      return true;
    }
    if (startsWith(line, "Exit TARN") || startsWith(line, "EXIT TARN")) {
      ++failed;
      return false;  // said as it is, too
    }
    return false;
  }

  // "Fold 2 of 5: 3 solves optimal after 7 to 10 iterations (precision at most 6.2e-04)"
  std::string summary() const {
    const int solves = optimal + near + limit + failed;
    // No stop line was seen, so there is nothing to sum up and the text stays empty.
    if (solves == 0) return std::string();
    std::string s = formatText("Fold %d of %d: ", fold, folds);
    if (solves == 1 && optimal == 1) {
      return s + formatText("optimal after %d iterations (precision %.2e)\n", mostIterations, worstPrecision);
    }
    // With two solves optimal after 7 and 10 iterations and a third one near, the text is "2 of 3
    // solves optimal after 7 to 10 iterations (precision at most ...); 1 stalled near the
    // optimum".
    s += optimal == solves ? formatText("%d solves optimal", solves)
                           : formatText("%d of %d solves optimal", optimal, solves);
    if (optimal > 0) {
      s += fewestIterations == mostIterations
               ? formatText(" after %d iterations", mostIterations)
               : formatText(" after %d to %d iterations", fewestIterations, mostIterations);
      s += formatText(" (precision at most %.2e)", worstPrecision);
    }
    if (near > 0) s += formatText("; %d stalled near the optimum", near);
    if (limit > 0) s += formatText("; %d at the iteration limit", limit);
    if (failed > 0) s += formatText("; %d failed", failed);
    return s + "\n";
  }
};

struct CrossValidationState {
  Log out;
  std::string partial;         // text of an unfinished line
  std::set<std::string> said;  // run lines said already
  FoldSolves solves;

  void say(const std::string& text) {
    if (out.sink) out.sink(LogLevel::Info, text);
  }

  // Handles one complete line without its line break. The order of the tests matters: counting
  // comes before the run-line and pass-through branches, and because count() returns false for a
  // failed solve, that line is tallied and still printed.
  void line(const std::string& line) {
    int f = 0, k = 0, end = 0;
    if (line.empty()) return;  // the layout's blank lines are set anew
    // (%n: the words after the numbers matched too)
    if (std::sscanf(line.c_str(), "Fold %d of %d: training on%n", &f, &k, &end) == 2 && end > 0) {
      solves.clear(f, k);
      say("\n" + line + "\n");
    } else if ((std::sscanf(line.c_str(), "Fold %d of %d accuracy:%n", &f, &k, &end) == 2 ||
                std::sscanf(line.c_str(), "Fold %d of %d mean squared error:%n", &f, &k, &end) == 2) &&
               end > 0) {
      say(solves.summary());
      say(line + "\n");
    } else if (startsWith(line, "Cross-validation accuracy") ||
               startsWith(line, "Cross-validation mean squared error")) {
      say("\n" + line + "\n");
    } else if (solves.count(line) || isSolveLine(line)) {
      // in the fold's summary
    } else if (isRunLine(line)) {
      // insert() reports true only for a line not seen before, and the set is not cleared between
      // folds.
      if (said.insert(line).second) say(line + "\n");
    } else {
      say(line + "\n");
    }
  }

  // Text may arrive in arbitrary pieces. "a\nb\nc" hands "a" and "b" to line() and keeps "c" in
  // `partial` until its line break comes.
  void take(const std::string& text) {
    partial += text;
    size_t begin = 0;
    for (size_t end; (end = partial.find('\n', begin)) != std::string::npos; begin = end + 1)
      line(partial.substr(begin, end - begin));
    partial.erase(0, begin);
  }
};

}  // namespace

Log crossValidationLog(const Log& out) {
  // Shared ownership keeps the state alive as long as the sink, and copies of the log go on using
  // the same partial line and tally.
  auto state = std::make_shared<CrossValidationState>();
  state->out = out;
  Log log;
  log.progress = out.progress;
  log.sink = [state](LogLevel level, const std::string& text) {
    if (level == LogLevel::Info) {
      state->take(text);
      return;
    }
    // An unfinished line first, so that the order stays.
    if (!state->partial.empty()) {
      state->say(state->partial);
      state->partial.clear();
    }
    if (state->out.sink) state->out.sink(level, text);
  };
  return log;
}

}  // namespace svmtarn

// Probability estimates from decision values: a sigmoid fitted to the
// decision values of points the model did not train on.
#pragma once

#include <vector>

#include "svmtarn/records.h"

namespace svmtarn {

// The sigmoid P(positive | f) = 1 / (1 + exp(A f + B)).
struct Sigmoid {
  double A = 0.0;
  double B = 0.0;
};

// Fits the sigmoid to n decision values f with their classes (positive[i]
// true for the positive class) and weights (null: all 1) by minimising the
// weighted log-loss against the regularised targets (N+ + 1) / (N+ + 2) for
// the positive class and 1 / (N- + 2) for the negative one (N± the weight of
// each class), by Newton's method with a backtracking line search. Values
// that are not finite take no part.
Sigmoid fitSigmoid(int n, const double* f, const bool* positive, const double* weights);

// The probability of every class of the model for n points from their
// decision values (n for a binary model, n x k for k > 2 classes, point after
// point): n x 2 for a binary model (negative class, positive class), n x k
// otherwise, each row summing to 1, classes in the order of the model's labels.
// The model must hold its sigmoids (probA, probB).
std::vector<double> classProbabilities(const SvmModel& model, int n, const double* values);

// Whether the model holds probability estimates for its classes.
bool hasProbabilities(const SvmModel& model);

}  // namespace svmtarn

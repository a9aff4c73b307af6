// The layout solver: required constraints hold exactly, weaker ones give way to stronger ones, and a
// required constraint that cannot hold is refused without disturbing the others.
#include "Simulator/System/LayoutSolver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Solver = sim::LayoutSolver;
using Relation = Solver::Relation;

// x + y·coefficient + constant RELATION 0, at a priority.
struct Row {
    // x and y are coefficients, not positions. The row {-1, 1, -5, equal} reads -x + y - 5 = 0, so
    // with x at 10 it puts y at 15.
    double x;
    double y;
    double constant;
    Relation relation;
    double priority;
};

// Rows at 1000 must hold exactly; those below it are wishes, met as far as stronger rows allow.
TEST(LayoutSolver, SolvesEqualitiesInequalitiesAndPriorities) {
    struct Case {
        const char* description;
        std::vector<Row> rows;
        double x;
        double y;
    };
    // Where hugging loses, x + y = 60 is required and x = 50 would leave y only 10, but y of at
    // least 20 has the higher priority, so x drops to 40. In the squeezed case x = 16 and x + y of
    // at most 60 cap y at 44, the closest it gets to 80. In the last case three wishes at 250 do
    // not add up to outweigh one at 750, so x stays at 100.
    const Case cases[] = {
        {"two equalities", {{1, 0, -10, Relation::equal, 1000}, {-1, 1, -5, Relation::equal, 1000}}, 10, 15},
        {"an inequality that holds already",
         {{1, 0, -10, Relation::equal, 1000},
          {-1, 1, 0, Relation::greaterThanOrEqual, 1000},
          {0, 1, -4, Relation::equal, 250}},
         10,
         10},
        {"a weak wish kept where nothing stronger speaks",
         {{1, 0, -10, Relation::equal, 1000}, {0, 1, -30, Relation::equal, 250}},
         10,
         30},
        {"compression resistance beats hugging",
         {{0, 1, -20, Relation::lessThanOrEqual, 250},
          {0, 1, -20, Relation::greaterThanOrEqual, 750},
          {1, 1, -60, Relation::equal, 1000},
          {1, 0, -50, Relation::equal, 500}},
         40,
         20},
        {"a required edge squeezes content below its size",
         {{0, 1, -80, Relation::greaterThanOrEqual, 750},
          {0, 1, -80, Relation::lessThanOrEqual, 250},
          {1, 0, -16, Relation::equal, 1000},
          {-1, -1, 60, Relation::greaterThanOrEqual, 1000}},
         16,
         44},
        {"one higher priority against many lower ones",
         {{1, 0, -100, Relation::equal, 750},
          {1, 0, 0, Relation::equal, 250},
          {1, 0, 0, Relation::equal, 250},
          {1, 0, 0, Relation::equal, 250},
          {0, 1, 0, Relation::equal, 1000}},
         100,
         0},
    };
    for (const auto& c : cases) {
        Solver solver;
        const auto x = solver.addVariable();
        const auto y = solver.addVariable();
        for (const auto& row : c.rows) {
            // True means the constraint was accepted, not that it is met: a wish that loses to a
            // stronger row still returns true.
            EXPECT_TRUE(
                solver.addConstraint({{{x, row.x}, {y, row.y}}, row.constant}, row.relation, row.priority))
                << c.description;
        }
        EXPECT_NEAR(solver.value(x), c.x, 1e-6) << c.description;
        EXPECT_NEAR(solver.value(y), c.y, 1e-6) << c.description;
    }
}

// Constraints added without a priority are required here. The order matters, since a refusal
// depends on what was accepted before it.
TEST(LayoutSolver, RefusesARequiredConstraintThatCannotHoldAndKeepsTheRest) {
    Solver solver;
    const auto x = solver.addVariable();
    const auto y = solver.addVariable();
    ASSERT_TRUE(solver.addConstraint({{{x, 1}}, -10}, Relation::equal));
    // y - x - 20 is at least 0, so with x fixed at 10 y can be no less than 30.
    ASSERT_TRUE(solver.addConstraint({{{y, 1}, {x, -1}}, -20}, Relation::greaterThanOrEqual));
    EXPECT_FALSE(solver.addConstraint({{{x, 1}}, -12}, Relation::equal)) << "x is 10 already";
    EXPECT_FALSE(solver.addConstraint({{{y, 1}}, -25}, Relation::lessThanOrEqual)) << "y is at least 30";
    // Reaching 40 also shows that the refused limit of 25 left nothing behind.
    EXPECT_TRUE(solver.addConstraint({{{y, 1}}, -40}, Relation::equal, 250));
    EXPECT_NEAR(solver.value(x), 10, 1e-6);
    EXPECT_NEAR(solver.value(y), 40, 1e-6);
    // A required limit may arrive after a wish it contradicts. It leaves y the range 30 to 35, and
    // the wish for 40 settles at the nearest end, 35.
    EXPECT_TRUE(solver.addConstraint({{{y, 1}}, -35}, Relation::lessThanOrEqual));
    EXPECT_NEAR(solver.value(y), 35, 1e-6) << "the weak wish gives way to the new required edge";
}

} // namespace

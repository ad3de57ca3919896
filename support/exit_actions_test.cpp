#include "support/exit_actions.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

std::string g_trace;

void Note(void* context) { g_trace += *static_cast<const char*>(context); }

TEST(ExitActions, RunOnceInOrderWithoutDuplicatesOrRemovedOnes) {
  g_trace.clear();
  static const char a = 'a', b = 'b', c = 'c';
  AddExitAction(&Note, const_cast<char*>(&a));
  AddExitAction(&Note, const_cast<char*>(&b));
  AddExitAction(&Note, const_cast<char*>(&a));  // already there
  AddExitAction(&Note, const_cast<char*>(&c));
  RemoveExitAction(&Note, const_cast<char*>(&b));
  RunExitActions();
  EXPECT_EQ(g_trace, "ac");
  RunExitActions();  // a second end of the process finds nothing left
  EXPECT_EQ(g_trace, "ac");
}

}  // namespace
}  // namespace orv

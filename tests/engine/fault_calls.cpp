// The counts and chosen failures behind every platform's wrappers.
#include "fault_calls.h"

#include <mutex>

namespace {

struct Rule {
    int nth = -1;   // -1: none; 0: every call
    int error = 0;
    int made = 0;
    int failed = 0;
};

// The job's workers call in from several threads.
std::mutex g_lock;
Rule g_rules[kMaxFaultCalls];

// The caller must hold g_lock, and the kind's value must be below kMaxFaultCalls, as the index is
// not checked.
Rule& RuleOf(FaultCall call)
{
    return g_rules[static_cast<int>(call)];
}

} // namespace

bool CallFails(FaultCall call, int& error)
{
    std::lock_guard<std::mutex> hold(g_lock);
    Rule& rule = RuleOf(call);
    ++rule.made;
    // The call is already counted here, so with nth 3 calls 1 and 2 pass, 3 fails and 4 passes
    // again; with nth 0 each one fails.
    if (rule.nth < 0 || (rule.nth > 0 && rule.made != rule.nth))
        return false;
    ++rule.failed;
    error = rule.error;
    return true;
}

void FailCall(FaultCall call, int nth, int error)
{
    std::lock_guard<std::mutex> hold(g_lock);
    Rule& rule = RuleOf(call);
    rule.nth = nth < 0 ? 0 : nth;
    rule.error = error;
    // Restarting the count makes nth relative to this request, not to earlier calls.
    rule.made = 0;
    rule.failed = 0;
}

void ClearFaults()
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (Rule& rule : g_rules)
        rule = Rule();
}

int CallsMade(FaultCall call)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return RuleOf(call).made;
}

int CallsFailed(FaultCall call)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return RuleOf(call).failed;
}

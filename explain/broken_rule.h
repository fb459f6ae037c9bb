// Which rule of the locked step a transcript the program cannot write
// breaks: the marks a broken worker loop (lab/) leaves in the worker lines.
#ifndef EXPLAIN_BROKEN_RULE_H
#define EXPLAIN_BROKEN_RULE_H

#include <string>
#include <string_view>

namespace explain {

// The rule broken, naming the line; empty where the transcript does not
// tell (no banner, cut off) or breaks none of them.
std::string BrokenRule(std::string_view transcript);

}  // namespace explain

#endif

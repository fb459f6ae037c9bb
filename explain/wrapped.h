// Words wrapped into the lines of a terminal, as the explainer tells a run.
#ifndef EXPLAIN_WRAPPED_H
#define EXPLAIN_WRAPPED_H

#include <string>

namespace explain {

// Words as lines of at most 76 characters, the first line led by `lead`,
// the others by `indent`.
std::string Wrapped(const std::string &words, const std::string &lead = "",
                    const std::string &indent = "");

}  // namespace explain

#endif

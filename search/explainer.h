// The name of the explainer built beside a searched loop: a header of its
// own, so that explainer.cpp, compiled once for each loop, reads no more.
#ifndef SEARCH_EXPLAINER_H
#define SEARCH_EXPLAINER_H

namespace search {

// The explainer whose replay runs these worker objects, as a failure names
// it: from the top of the tree, where it is inside it (explainer.cpp).
extern const char *const Explainer;

}  // namespace search

#endif

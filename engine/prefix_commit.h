// Committing the finished prefix of a queue of pieces, for both pass
// runners: the pieces are taken in order, and the first one cut short (a
// stop) or ending on a pixel that changed the carried c is the last.
#pragma once

namespace engine_detail {

// What committing a piece reads of it.
struct PieceEnd {
  int done;      // pixels finished from its start
  int len;       // its pixels
  bool changed;  // its last finished pixel changed the carried c
};

// Commits pieces from `from` on, below `total`, while `finished(c)` says
// piece c may be committed; `commit(c)` notes piece c as committed and
// gives its PieceEnd. A piece cut short or changing the carried c sets
// `blocked` (with `changed` for the latter) and ends the prefix; nothing
// is committed once `blocked` is set. Returns the first piece not
// committed. The caller holds what keeps other committers out.
template <class Finished, class Commit>
inline int commit_prefix(int from, int total, bool& blocked, bool& changed, Finished&& finished, Commit&& commit) {
  int c = from;
  while (!blocked && c < total && finished(c)) {
    const PieceEnd q = commit(c);
    ++c;
    if (q.changed) changed = true;
    if (q.done < q.len || q.changed) blocked = true;
  }
  return c;
}

}  // namespace engine_detail

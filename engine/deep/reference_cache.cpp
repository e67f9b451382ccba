#include "engine/deep/reference_cache.h"

#include <algorithm>

namespace deep {

namespace {

bool same_point(const ReferenceRequest& a, const ReferenceRequest& b) {
  if (a.power != b.power || a.start_at_zero != b.start_at_zero || a.parameter != b.parameter ||
      a.bailout != b.bailout)
    return false;
  if (!a.start_at_zero &&
      (!mpfr_equal_p(a.start_x.get(), b.start_x.get()) || !mpfr_equal_p(a.start_y.get(), b.start_y.get())))
    return false;
  return mpfr_equal_p(a.c_x.get(), b.c_x.get()) && mpfr_equal_p(a.c_y.get(), b.c_y.get());
}

// `kept` serves `want`: at least as fine, as long, as extended.
bool covers(const ReferenceRequest& kept, const ReferenceRequest& want) {
  return same_point(kept, want) && !(want.scale < kept.scale) && kept.max_entries >= want.max_entries &&
         (kept.extended || !want.extended);
}

template <class T>
void cut(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

// The orbit as a request for fewer entries would have made it: the first
// `entries` values (an orbit that escaped earlier keeps its end).
ReferenceOrbit first_entries(const ReferenceOrbit& o, int entries) {
  ReferenceOrbit r = o;
  if (r.size() <= entries) return r;
  const std::size_t n = static_cast<std::size_t>(entries);
  cut(r.hi, n);
  cut(r.lo, n);
  cut(r.coef, n * static_cast<std::size_t>(std::max(0, r.power - 1)));
  cut(r.packed, n * static_cast<std::size_t>(r.stride()));
  cut(r.zx, n);
  cut(r.coefx, n * static_cast<std::size_t>(std::max(0, r.power - 1)));
  r.escaped = false;
  return r;
}

}  // namespace

ReferenceOrbit ReferenceCache::orbit(const ReferenceRequest& req) {
  // Frames made at once wait for the one orbit rather than each make it.
  std::lock_guard<std::mutex> lock(mu_);
  for (const Kept& k : kept_)
    if (covers(k.req, req)) return first_entries(k.orbit, req.max_entries);
  ReferenceOrbit made = build_reference(req);
  ++builds_;
  if (made.aborted) return made;
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return covers(req, k.req); }),
              kept_.end());
  Kept k{req, made};
  k.req.abort = nullptr;
  kept_.push_back(std::move(k));
  return made;
}

int ReferenceCache::builds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return builds_;
}

}  // namespace deep

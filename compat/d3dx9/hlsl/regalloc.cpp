// Register allocation: virtual registers onto the model's temporaries, lane
// by lane (a value of two lanes may share a register with another of two),
// uniforms onto constant and sampler registers, literals onto the registers
// `def` fills. Loads of the address register go in before the relative reads
// that need them. A program over the model's temporaries, constants or
// instruction slots is refused with the count it needs.
#include <algorithm>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

// True for operations whose result lane c depends on lane c of each source alone. allocate_temps
// relies on this: when it moves a result to other lanes, it must move the source swizzle entries
// along with it. An operation missing from this list keeps its swizzle positions.
bool componentwise(Op op) {
  switch (op) {
    case Op::mov: case Op::add: case Op::mul: case Op::mad: case Op::min: case Op::max: case Op::slt:
    case Op::sge: case Op::frc: case Op::cmp: case Op::lrp:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr int kTemps = 12;

// check_slots counts these against the texture limit of a pixel shader. texkill belongs here
// although it writes no register.
bool is_tex(Op op) { return op == Op::texld || op == Op::texldp || op == Op::texldb || op == Op::texkill; }

// Slot cost of one instruction: in a pixel shader lrp costs 2 and pow 3, so one of each plus a mov
// comes to 6. Every vertex instruction counts as one.
int slots(Op op, bool pixel) {
  if (!pixel) return 1;
  switch (op) {
    case Op::lrp: return 2;
    case Op::pow: return 3;
    default: return 1;
  }
}

// vs_1_1: "mov a0.x, r" before every relative read whose index is not the
// one a0.x already holds.
void load_address(Lowered& low) {
  std::vector<Ins> code;
  code.reserve(low.code.size());
  // Virtual register and component that a0.x was last loaded from; -1 means nothing has been
  // loaded yet, so the first relative read always emits a load.
  int32_t held = -1;
  uint8_t held_comp = 0;
  for (const Ins& ins : low.code) {
    for (int i = 0; i < ins.nsrc; ++i) {
      const RegRef& r = ins.s[i].reg;
      // A negative rel marks an absolute read. Both register and component must match to reuse the
      // load: going from component 0 to component 1 of the same register needs a new one.
      if (r.rel < 0 || (r.rel == held && r.rel_comp == held_comp)) continue;
      Ins m;
      m.op = Op::mova;
      m.dst.file = File::addr;
      m.mask = 1;
      m.nsrc = 1;
      m.s[0].reg.file = File::temp;
      m.s[0].reg.index = uint32_t(r.rel);
      // Replicate the index component, so a0.x receives it whatever lane it sits in: component 2
      // gives the swizzle 2,2,2,2.
      for (uint8_t& s : m.s[0].swz) s = r.rel_comp;
      code.push_back(m);
      held = r.rel;
      held_comp = r.rel_comp;
    }
    code.push_back(ins);
  }
  low.code.swap(code);
}

// Where a virtual register ended up: lane[c] is the physical lane holding virtual lane c, and reg
// stays -1 until a register is found.
struct Place {
  int reg = -1;
  uint8_t lane[4] = {0, 1, 2, 3};
};

// Linear scan over the instruction list. The first pass finds each value's first write, last use
// and written lanes; the second places values in order of first write; the third rewrites
// operands. On failure it returns before the rewrite, leaving the code on virtual registers.
bool allocate_temps(Lowered& low, const Target& target, Diag& diag) {
  size_t n = low.temps;
  std::vector<int> def(n, -1), last(n, -1);
  std::vector<uint8_t> mask(n, 0);
  for (size_t k = 0; k < low.code.size(); ++k) {
    const Ins& ins = low.code[k];
    int at = int(k);
    if (ins.dst.file == File::temp) {
      uint32_t t = ins.dst.index;
      if (def[t] < 0) def[t] = at;
      // texkill names its operand in dst but reads it, so it adds no written lanes and instead
      // extends the value's life.
      mask[t] |= ins.op == Op::texkill ? 0 : ins.mask;
      if (ins.op == Op::texkill) last[t] = at;
    }
    for (int i = 0; i < ins.nsrc; ++i)
      if (ins.s[i].reg.file == File::temp) last[ins.s[i].reg.index] = at;
  }
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < n; ++t)
    if (def[t] >= 0) order.push_back(t);
  // Placement compares only a lane's last use with the new value's start, which is enough because
  // starts never decrease in this order. Ties keep register number order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return def[a] < def[b]; });
  std::vector<Place> place(n);
  std::vector<std::array<int, 4>> busy;  // per register and lane: last instruction using it
  int used = 0;
  bool beyond = false;  // more than kCountUpTo registers: counting stops there
  constexpr int kCountUpTo = 64;
  for (uint32_t t : order) {
    // A value that is written and never read still occupies its lanes at the instruction that
    // writes it.
    int from = def[t], to = std::max(last[t], def[t]);
    bool pinned = t < low.pinned.size() && low.pinned[t];
    int want = __builtin_popcount(mask[t]);
    for (int r = 0;; ++r) {
      if (r == kCountUpTo) {
        beyond = true;
        break;
      }
      // Registers are opened on demand, with every lane free, since -1 is below any instruction
      // index.
      if (r == int(busy.size())) busy.push_back({-1, -1, -1, -1});
      auto& b = busy[size_t(r)];
      uint8_t free = 0;
      // The comparison is strict: a lane last read by instruction 7 is free from instruction 8 on,
      // so a result never lands on a lane that its own instruction still reads.
      for (int l = 0; l < 4; ++l)
        if (b[l] < from) free |= uint8_t(1 << l);
      // A pinned value needs exactly its own lanes free; any other value only needs enough free
      // lanes, wherever they are.
      if (pinned ? (free & mask[t]) != mask[t] : __builtin_popcount(free) < want) continue;
      Place& p = place[t];
      p.reg = r;
      int next = 0;
      for (int l = 0; l < 4; ++l) {
        if (!(mask[t] & (1 << l))) continue;
        // Unpinned lanes are packed into the free ones in ascending order. With mask xy and only z
        // and w free, lane[0] becomes 2 and lane[1] becomes 3. The count check above guarantees
        // that this search finds a lane.
        if (!pinned)
          while (!(free & (1 << next))) ++next;
        int phys = pinned ? l : next++;
        p.lane[l] = uint8_t(phys);
        b[phys] = to;
      }
      used = std::max(used, r + 1);
      break;
    }
  }
  if (used > kTemps || beyond) {
    diag.error_here(5530, "the shader needs " + std::string(beyond ? "more than " : "") +
                              std::to_string(beyond ? kCountUpTo : used) + " temporary registers; " +
                              std::string(target.profile) + " has " + std::to_string(kTemps));
    return false;
  }
  // Rewrite the instructions over the physical lanes.
  for (Ins& ins : low.code) {
    // Kept because the swizzle rewrite works from the virtual mask, while ins.mask is replaced at
    // the end.
    uint8_t old_mask = ins.mask;
    const Place* dp = ins.dst.file == File::temp ? &place[ins.dst.index] : nullptr;
    auto dst_lane = [&](int c) { return dp ? dp->lane[c] : uint8_t(c); };
    for (int i = 0; i < ins.nsrc; ++i) {
      Src& s = ins.s[i];
      const Place* sp = s.reg.file == File::temp ? &place[s.reg.index] : nullptr;
      auto src_lane = [&](uint8_t c) { return sp ? sp->lane[c] : c; };
      uint8_t nw[4];
      if (componentwise(ins.op) && ins.op != Op::mova) {
        int any = -1;
        for (int c = 0; c < 4; ++c)
          if (old_mask & (1 << c)) {
            // The swizzle entry follows its result lane. If x moves to z, the entry for x goes to
            // position 2, and its value is translated to the source's physical lane.
            nw[dst_lane(c)] = src_lane(s.swz[c]);
            any = dst_lane(c);
          }
        // Positions that are not written repeat an entry already in use, so the swizzle names no
        // lane that may now belong to another value.
        for (int c = 0; c < 4; ++c) {
          bool set = false;
          for (int d = 0; d < 4; ++d)
            if ((old_mask & (1 << d)) && dst_lane(d) == c) set = true;
          if (!set) nw[c] = any >= 0 ? nw[any] : 0;
        }
      } else {
        // Here positions carry meaning of their own, as in a dot product or a texture coordinate,
        // so only the lanes they select are translated.
        for (int c = 0; c < 4; ++c) nw[c] = src_lane(s.swz[c]);
      }
      std::copy(nw, nw + 4, s.swz);
      if (sp) s.reg.index = uint32_t(sp->reg);
      if (s.reg.rel >= 0) {
        const Place& rp = place[uint32_t(s.reg.rel)];
        // The component goes through the index register's own placement, looked up while rel is
        // still the virtual number.
        s.reg.rel_comp = rp.lane[s.reg.rel_comp];
        s.reg.rel = rp.reg;
      }
    }
    if (dp) {
      if (ins.op != Op::texkill) {
        uint8_t m = 0;
        for (int c = 0; c < 4; ++c)
          if (old_mask & (1 << c)) m |= uint8_t(1 << dp->lane[c]);
        ins.mask = m;
      }
      ins.dst.index = uint32_t(dp->reg);
    }
  }
  return true;
}

// Uniforms with a register(...) binding keep it; the rest take the lowest
// free run of registers in declaration order, then the literal pool.
bool allocate_constants(Lowered& low, const Target& target, Diag& diag) {
  const int float_regs = target.pixel ? 32 : 256;
  const int sampler_regs = 16;
  std::vector<bool> fbusy(size_t(float_regs), false), sbusy(size_t(sampler_regs), false);
  int need_f = 0, need_s = 0;
  auto take = [](std::vector<bool>& busy, int first, int count) {
    for (int i = first; i < first + count; ++i) busy[size_t(i)] = true;
  };
  auto free_run = [](const std::vector<bool>& busy, int count) {
    for (int s = 0; s + count <= int(busy.size()); ++s) {
      bool ok = true;
      for (int i = s; i < s + count && ok; ++i) ok = !busy[size_t(i)];
      if (ok) return s;
    }
    return -1;
  };
  bool ok = true;
  for (Uniform& u : low.uniforms) {
    // Bound uniforms go first so that the automatic placement below cannot take their registers.
    // Unused ones get none.
    if (!u.used || u.var->reg_index < 0) continue;
    std::vector<bool>& busy = u.sampler ? sbusy : fbusy;
    int limit = u.sampler ? sampler_regs : float_regs;
    int first = u.var->reg_index;
    // This must precede the loops below, which index busy without a bounds check. An array of 4 at
    // c30 fails with 32 registers, since 34 > 32.
    if (first + u.regs > limit) {
      diag.error(u.var->loc, 5589, "'" + u.name + "': register " + std::string(u.sampler ? "s" : "c") +
                                       std::to_string(first) + " is past the " + std::to_string(limit) +
                                       " registers of " + target.profile);
      ok = false;
      continue;
    }
    for (int i = first; i < first + u.regs; ++i)
      if (busy[size_t(i)]) {
        diag.error(u.var->loc, 4500, "'" + u.name + "': overlapping register semantics");
        ok = false;
        break;
      }
    take(busy, first, u.regs);
    u.first = first;
  }
  for (Uniform& u : low.uniforms) {
    if (!u.used || u.first >= 0) continue;
    std::vector<bool>& busy = u.sampler ? sbusy : fbusy;
    // An array needs consecutive registers, because its elements are addressed as first plus an
    // offset.
    int s = free_run(busy, u.regs);
    if (s < 0) {
      (u.sampler ? need_s : need_f) += u.regs;
      ok = false;
      continue;
    }
    take(busy, s, u.regs);
    u.first = s;
  }
  // Each literal takes a single register, so it can fill gaps too small for an array; -1 marks one
  // that found no room.
  low.literal_reg.assign(low.literals.size(), -1);
  for (size_t i = 0; i < low.literals.size(); ++i) {
    int s = free_run(fbusy, 1);
    if (s < 0) {
      ++need_f;
      ok = false;
      continue;
    }
    fbusy[size_t(s)] = true;
    low.literal_reg[i] = s;
  }
  if (need_f) {
    // Registers already taken plus those that found no place: 32 busy and 3 left over report 35.
    int total = need_f;
    for (bool b : fbusy) total += b;
    diag.error_here(5589, "the shader needs " + std::to_string(total) + " constant registers; " +
                              std::string(target.profile) + " has " + std::to_string(float_regs));
  }
  if (need_s) {
    int total = need_s;
    for (bool b : sbusy) total += b;
    diag.error_here(5589, "the shader needs " + std::to_string(total) + " sampler registers; " +
                              std::string(target.profile) + " has " + std::to_string(sampler_regs));
  }
  if (!ok) return false;
  for (Ins& ins : low.code)
    for (int i = 0; i < ins.nsrc; ++i) {
      RegRef& r = ins.s[i].reg;
      // The upper 16 bits of a constant or sampler index select the uniform and the lower 16 the
      // register within it: 0x00020003 with uniform 2 at c10 becomes c13.
      if (r.file == File::constant) r.index = uint32_t(low.uniforms[r.index >> 16].first) + (r.index & 0xFFFF);
      else if (r.file == File::literal) r.index = uint32_t(low.literal_reg[r.index]);
      else if (r.file == File::sampler) r.index = uint32_t(low.uniforms[r.index >> 16].first) + (r.index & 0xFFFF);
    }
  return true;
}

// Pixel shaders have separate arithmetic and texture budgets, so both can be reported; vertex
// shaders have one total, which includes the address loads.
bool check_slots(const Lowered& low, const Target& target, Diag& diag) {
  int arith = 0, tex = 0;
  for (const Ins& ins : low.code) {
    if (target.pixel && is_tex(ins.op))
      ++tex;
    else
      arith += slots(ins.op, target.pixel);
  }
  bool ok = true;
  if (!target.pixel && arith > 128) {
    diag.error_here(5608, "the shader needs " + std::to_string(arith) + " instruction slots; vs_1_1 has 128");
    ok = false;
  }
  if (target.pixel && arith > 64) {
    diag.error_here(5608, "the shader needs " + std::to_string(arith) +
                              " arithmetic instruction slots; ps_2_0 has 64");
    ok = false;
  }
  if (target.pixel && tex > 32) {
    diag.error_here(5608, "the shader needs " + std::to_string(tex) + " texture instruction slots; ps_2_0 has 32");
    ok = false;
  }
  return ok;
}

}  // namespace

// Address loads go in first, since they read virtual temporaries and must count towards lifetimes
// and slots. Each stage runs even after an earlier one failed, so one compile reports every limit
// exceeded; skipping validation drops only the slot check.
bool allocate(Lowered& low, const Target& target, Diag& diag) {
  if (!target.pixel) load_address(low);
  bool ok = allocate_temps(low, target, diag);
  ok = allocate_constants(low, target, diag) && ok;
  if (!(target.flags & D3DXSHADER_SKIPVALIDATION)) ok = check_slots(low, target, diag) && ok;
  return ok;
}

}  // namespace hlsl

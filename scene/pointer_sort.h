#pragma once
// The engine's sort over arrays of pointers: a quicksort with explicit
// stacks that leaves small ranges to one final insertion sort over the
// whole array. It allocates nothing and never recurses.
#include <cstdint>

// precedes(a, b): a belongs strictly before b. Ranges of at most
// small_range elements are not partitioned; the larger part of every
// partition (the right one on a tie) is pushed when it holds at least
// small_range elements, so a stack of log2 of the array suffices; should it
// ever be full the part is left to the insertion sort.
template <class T, class Precedes>
void ptr_quicksort(T** items, int count, Precedes precedes, int32_t* lo_stack, int32_t* hi_stack,
                   int stack_size, int small_range) {
  if (count < 2) return;
  int depth = 0;
  int lo = 0, hi = count - 1;
  for (;;) {
    if (hi - lo < small_range) {
      if (depth == 0) break;
      --depth;
      lo = lo_stack[depth];
      hi = hi_stack[depth];
      continue;
    }
    T* pivot = items[(lo + hi) / 2];
    int i = lo, j = hi;
    for (;;) {
      while (precedes(items[i], pivot)) ++i;
      while (precedes(pivot, items[j])) --j;
      if (i < j) {
        T* t = items[i];
        items[i] = items[j];
        items[j] = t;
        ++i;
        --j;
      } else {
        break;
      }
    }
    // Parts [lo, i-1] and [j+1, hi].
    const int left = i - lo, right = hi - j;
    int push_lo, push_hi, next_lo, next_hi;
    if (right >= left) {
      push_lo = j + 1, push_hi = hi, next_lo = lo, next_hi = i - 1;
    } else {
      push_lo = lo, push_hi = i - 1, next_lo = j + 1, next_hi = hi;
    }
    if (push_hi - push_lo + 1 >= small_range && depth < stack_size) {
      lo_stack[depth] = push_lo;
      hi_stack[depth] = push_hi;
      ++depth;
    }
    lo = next_lo;
    hi = next_hi;
  }
  for (int k = 1; k < count; ++k) {
    T* v = items[k];
    int m = k;
    while (m > 0 && precedes(v, items[m - 1])) {
      items[m] = items[m - 1];
      --m;
    }
    items[m] = v;
  }
}

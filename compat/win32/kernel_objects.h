#pragma once
// Kernel objects shared between processes: named events, file mappings,
// waits, interlocked exchange and the last-error word.

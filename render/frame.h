#pragma once
// Frame render sequence and the screen target.

void tgt_reset();

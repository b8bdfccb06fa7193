#pragma once
// Constant tables read from CTAB data, for the shader compiler, which has
// the data in hand before the token stream around it is finished.
#include <cstddef>

#include "compat/d3dx9/d3dx9.h"

// `data` is the comment's data after the 'CTAB' FOURCC, `size` its bytes.
// Answers D3DXERR_INVALIDDATA (and a null table) when any record, offset or
// string of it leaves the data or does not make sense, E_OUTOFMEMORY when a
// table cannot be made, D3DERR_INVALIDCALL for null arguments.
HRESULT d3dx_constant_table_create(const void* data, size_t size, LPD3DXCONSTANTTABLE* table);

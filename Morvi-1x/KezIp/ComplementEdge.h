// Completion of the block class map of the adaptive region binariser from
// each block's neighbourhood, before the block thresholds are chosen.
//
// Both passes rewrite EdgeInfo in place, left to right and top down, so a
// block sees the blocks above and to its left with their new classes.
// Neighbours are the 3 x 3 window without its centre, in the order
// up-left, up, up-right, left, right, down-left, down, down-right; the 5 x 5
// window without its centre adds the outer ring (24 blocks).
//
// Isolated classes (blocks with a full 5 x 5 window), n_k the neighbours of
// class k and t_k the blocks of class k in the 5 x 5 window; the first rule
// that applies sets the class:
//   n_0 = 8: 0.  n_14 = 8: 14.
//   0:  n_0 + n_14 = 8 and n_14 >= 4: 14.
//   7:  n_0 + n_14 = 8 or t_0 >= 23: 0; else with a neighbour 12 or 14:
//       12 if n_7 + n_12 + n_14 >= 7; else (none): 15 if n_15 = 0.
//   12: n_14 >= 7 or t_14 >= 21: 14; else with at most one neighbour 12
//       or 14: 0 if n_7 + n_15 <= 2, else 7.
//   14: n_0 + n_7 + n_14 + n_15 >= 7 and n_14 <= 1: 0.
//   15: n_12 + n_14 = 8: 12.
// Straining (blocks with a full 3 x 3 window):
//   15: at least 5 neighbours 12 or 14: 12.
//   14: at the third neighbour of class 7, 12 or 15: 11, with that
//       neighbour's iAveMixSlice value.
//   0:  walking the neighbours, the first event decides: a neighbour 15 or
//       the second 7 gives 9 with that neighbour's EdgeSlice value; the
//       fifth neighbour 12 or 14 gives 14.
//
// The passes work on an unpacked copy of the map when one can be had, and
// on the packed map itself otherwise; both give the same classes.
#pragma once

#include "KezIp/ImgInfPtr.h"

namespace ComplementEdge {

// RemoveIsolateInfo then StrainEdge; 0.
int CompEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAveMixSlice);

// The isolated-class rule on every block with a full 5 x 5 window (nothing
// for a map under 5 blocks wide or high, or not 4-bit).
void RemoveIsolateInfo(CImageInfoPtr& EdgeInfo);

// The isolated-class rule on one block of a packed 4-bit map: `block` is
// the byte that holds its class, `sync` the row pitch, `highNibble` true for
// an even column. The whole 5 x 5 window must lie in the map.
void RemoveIsolateInfoCore(unsigned char* block, long sync, bool highNibble);

// Straining on every block with a full 3 x 3 window (nothing for a map
// under 3 blocks wide or high, or maps that do not match).
void StrainEdge(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAveMixSlice);

}  // namespace ComplementEdge

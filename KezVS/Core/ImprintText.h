// The imprinter text: the host writes it in a notation of its own (plain
// characters, codes in angle brackets for the page counter, date, time and
// arrows), the scanner takes another (counter fields in square brackets,
// other fields as backslash codes). These functions convert the first into
// the second for both imprinter pages: page 35h, where the counter is
// written into the text as digits, and page 34h, where it becomes a format
// field with the start value and the step.
//
// Host notation: "[", "]" and "\" are literals, escaped "\[", "\]", "\\";
// a "<" up to the next ">" is a code when it is one of
//   <C>            [#########] (35h, filled)   [%09d+%d] (34h, start, step)
//   <C1> ... <C32> [#...#], n "#" (35h, filled) [%0nd+%d] (34h)
//   <TIME> <MDY> <DMY> <YMD>   \TIME \MDY \DMY \YMD
//   <U> <D> <R> <L>            \1C \1D \1E \1F
// any other "<" is a literal character ("a<[<U>" gives "a<\[\1C": the
// code after it is still met, and the text before it escaped). The
// counter of page 35h is written into its field as given (a decimal
// text).
//
// Bounds: every output stays inside the caller's `size` bytes and is
// always terminated; an escape or a converted code goes in whole or not at
// all, and the conversion stops at the first piece that does not fit. A
// code stretch longer than 255 characters, or one whose conversion would
// not fit the 256-byte work buffer, is no code: its "<" is a literal.
// A null text converts to the empty text, a null counter is "".
#pragma once

namespace KezImprint {

inline constexpr long kWorkBufferSize = 256;

// The first pass, common to both pages: escapes and codes, counter codes
// as "#" fields. Returns `out` (untouched for a null out or a size of 0).
char* convert_impstring_for_scanner(char* out, long size, const char* text);
// Page 35h: the first pass, then the first counter width that the
// counter text fits (1 to 32) filled with it, zero-padded.
char* convert_impstring_for_scanner(char* out, long size, const char* text, const char* counter);
// Page 34h: counter codes as format fields with the start and the step.
char* convert_impstring_for_scanner(char* out, long size, const char* text, long start, long step);

// One code, the text from `begin` up to `end` (just after its ">"),
// converted into `out` (kWorkBufferSize bytes): true, or false with `out`
// untouched when the text is no code or its conversion does not fit.
bool convert_special_code(char* out, const char* begin, const char* end);
bool convert_special_code(char* out, const char* begin, const char* end, long start, long step);

// Replaces every `pattern` in the terminated text in `buffer` (`size`
// bytes), left to right, going on after each replacement: the number
// replaced, or -1 with the buffer unchanged when the result would not fit.
long replace(char* buffer, long size, const char* pattern, const char* replacement);

// The printf format of a counter field of width n, "[%09d+%d]" for 9: one
// static buffer per thread, overwritten by the next call.
const char* getfmt(long n);

// "[" + (n - counter length) zeros + counter + "]" into `out` (n + 3
// bytes), or null when the counter is longer than n.
char* make_counter(long n, char* out, const char* counter);

// Whether the terminated text `a` begins with the text `b` (false when
// either is null).
bool equ(const char* a, const char* b);

}  // namespace KezImprint

// Unicode simple case folding: one code point to one, so "COIL", "Coil" and
// "coil" fold alike, as do "ÆON" and "æon" or "ΣΊΣΥΦΟΣ" and "σίσυφος".
#pragma once

#include <cstddef>
#include <string>

unsigned SimpleCaseFold(unsigned code);

// The first `length` bytes of `text` with every character case-folded, as a
// key for comparing names. A byte that is not part of well-formed UTF-8 is
// kept as itself, set apart from every code point, so two names of such
// bytes only match when they are equal.
std::u32string FoldedKey(const char* text, std::size_t length);

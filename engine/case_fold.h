// Unicode simple case folding: one code point to one, so "COIL", "Coil" and
// "coil" fold alike, as do "ÆON" and "æon" or "ΣΊΣΥΦΟΣ" and "σίσυφος".
#pragma once

unsigned SimpleCaseFold(unsigned code);

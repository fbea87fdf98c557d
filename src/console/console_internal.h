// Pieces of the text console that only the console itself and its tests use:
// the screen buffer lookup, the colour mapping and the steering of the
// module's state.
#pragma once

#include <cstdint>

#include "console/console.h"

// The screen's cell buffer (80 x 25). The first call asks the video services
// for the mode: 7 picks the monochrome buffer, any other the colour one; later
// calls give the remembered buffer.
TextCell* conScreenBuffer();

// One frame of conShowBlock's opening: the picture's four corners, each
// `halfColumns` wide and `halfRows` high, around the centre of the
// destination, without pause or shadow. The extents are kept within the
// rectangle's half sizes.
void conShowBlockFrame(const CellImage* image, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t column, int16_t row, int halfColumns,
                       int halfRows);

// The attribute as the display shows it: unchanged on a colour display;
// otherwise black on light grey for a light-grey background and light grey
// on black, keeping blink and intensity, for the rest.
uint8_t conMapColor(uint8_t attribute);

// Stores the current attribute as given, without mapping.
void conSetAttribute(uint8_t attribute);

// The current attribute (what conSetColor or conSetAttribute left).
uint8_t conCurrentAttributeForTest();

// Test steering: turns the colour display setting on or off.
void conSetColourDisplayForTest(bool colour);

// Test steering: puts every piece of console state back to its starting
// value, the display kind included (it is found again on the next need).
void conResetForTest();

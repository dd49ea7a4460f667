// Narrowing a double to a float without ever going below it: the smallest float not below the
// value. Durations and bounds that the build turns into f32 literals round this way, so that a
// head or a bound never comes out shorter than the seconds it stands for.
#pragma once

namespace support {

// The smallest float not below `value`: exact values stay, others take the next float up; a
// tiny positive value gives the smallest subnormal, a value beyond the largest float +∞; NaN and
// ±∞ stay as they are.
float f32_rounded_up(double value);

}  // namespace support

#pragma once

#include <string_view>

namespace morvik {

// The first line of every text file Morvik writes; readers compare file versions against it.
inline constexpr std::string_view kVersionLine = "Version 2017.05.00  March 2017";

} // namespace morvik

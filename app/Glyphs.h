#pragma once
// The pictures of the dialog's three bitmap buttons: 18 x 18 pixels each in
// the 16-colour palette; Download and Cancel carry a normal and a disabled image.
#include "platform/Gui.h"

namespace app {

inline const std::vector<std::pair<char, platform::gui::Color>> kGlyphPalette = {
    {'k', {0, 0, 0}},       {'G', {0, 128, 0}},     {'R', {255, 0, 0}},
    {'w', {255, 255, 255}}, {'D', {128, 128, 128}}, {'L', {192, 192, 192}},
};

// The pictures read best as drawn.
// clang-format off
// A green arrow down to a line: normal, disabled.
inline const platform::gui::GlyphStrip kDownloadGlyph{
    18, 18, 2,
    {
      "....................................",
      "......kkkkkk............DDDDDD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "......kGGGGk............DLLLLD......",
      "..kkkkkGGGGkkkkk....DDDDDLLLLDDDDD..",
      "...kGGGGGGGGGGk......DLLLLLLLLLLD...",
      "....kGGGGGGGGk........DLLLLLLLLD....",
      ".....kGGGGGGk..........DLLLLLLD.....",
      "......kGGGGk............DLLLLD......",
      ".......kGGk..............DLLD.......",
      "...kkkkkkkkkkkk......DDDDDDDDDDDD...",
      "....................................",
    },
    kGlyphPalette};

// A red cross: normal, disabled.
inline const platform::gui::GlyphStrip kCancelGlyph{
    18, 18, 2,
    {
      "....................................",
      "....................................",
      "....................................",
      "..RRR........RRR....DDD........DDD..",
      "...RRR......RRR......DDD......DDD...",
      "....RRR....RRR........DDD....DDD....",
      ".....RRR..RRR..........DDD..DDD.....",
      "......RRRRRR............DDDDDD......",
      ".......RRRR..............DDDD.......",
      ".......RRRR..............DDDD.......",
      "......RRRRRR............DDDDDD......",
      ".....RRR..RRR..........DDD..DDD.....",
      "....RRR....RRR........DDD....DDD....",
      "...RRR......RRR......DDD......DDD...",
      "..RRR........RRR....DDD........DDD..",
      "....................................",
      "....................................",
      "....................................",
    },
    kGlyphPalette};

// A red stop sign.
inline const platform::gui::GlyphStrip kStopGlyph{
    18, 18, 1,
    {
      "..................",
      "..................",
      "......RRRRRR......",
      ".....RRRRRRRR.....",
      "....RRRRRRRRRR....",
      "...RRRRRRRRRRRR...",
      "..RRRRRRRRRRRRRR..",
      "..RRRRRRRRRRRRRR..",
      "..RRRwwwwwwwwRRR..",
      "..RRRwwwwwwwwRRR..",
      "..RRRRRRRRRRRRRR..",
      "..RRRRRRRRRRRRRR..",
      "...RRRRRRRRRRRR...",
      "....RRRRRRRRRR....",
      ".....RRRRRRRR.....",
      "......RRRRRR......",
      "..................",
      "..................",
    },
    kGlyphPalette};
// clang-format on

}  // namespace app

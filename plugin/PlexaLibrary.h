// What all instances of one module share inside a host process: the preset library and its sample bank.
#pragma once

#include "presets/PresetLibrary.h"

struct PlexaLibrary
{
    // Built by the first processor of the process; every later one receives the same object.
    PlexaLibrary() : presetLibrary (KORVEL_INSTRUMENT != 0) {}

    const PresetLibrary presetLibrary;
};

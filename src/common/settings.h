// TVLVelloraGlobalSettings: the process-wide settings object.
//
// Created on first use by VLSettings() and alive until the process ends. Only
// the window's thread writes it; worker threads read fields that were set
// before they started. Fields are grouped by the folder that reads them; a
// setting whose type lives in a higher folder (a framework pen, the format
// registry) is kept by that folder beside its own code instead.
#pragma once

#include <cstdint>
#include <string>

#include "common/color.h"
#include "common/enums.h"

// A shortcut: a virtual-key code with its shift state bits (1 = Shift,
// 2 = Alt, 4 = Ctrl), as the framework's ShortCut values combine them.
struct TVLShortCut {
    uint16_t Key = 0;
    uint8_t Shift = 0;
    bool operator==(const TVLShortCut&) const = default;
};

class TVLVelloraGlobalSettings {
public:
    // --- bitmap storage ---
    int64_t GlobalMinFileSize = -1; // -1: unset, MinFileSize comes from physical memory
    bool AllowFileFallback = true;
    bool AllowSegmentedMemory = true;
    std::string TempDirectory;      // empty: the system temporary directory
    int ScreenBitsPerPixel = 24;

    // --- picture files ---
    // The most pixels a picture read from a file or a stream may claim (PNG,
    // JPEG, embedded pictures of layers and objects). A header beyond it is
    // refused before anything is allocated: a small file must not cost what
    // it claims. The default is the decompression-bomb limit common image
    // libraries use (a quarter gibibyte of 24-bit pixels, about 89 million);
    // 0 or less lifts the limit.
    int64_t MaxImagePixels = 89478485;

    // --- pixel conversion ---
    int GrayWeightRed = 21;
    int GrayWeightGreen = 71;
    int GrayWeightBlue = 8;
    std::string DebugLogFile;       // empty: no debug log

    // --- scaled drawing ---
    TResampleFilter DefaultResampleFilter = rfFastLinear;
    int MaxResampleThreads = 4;
    int MinPixelsForThreads = 65536;
    // Physical core count, computed on first use and cached; 0 until then.
    int ProcessorCoreCount();

    // --- anti-aliased canvas ---
    bool UseGDIPlus = true;

    // --- view painting ---
    double PixelGridMinZoom = 400;
    int GuideLineCount = 5;
    int GuideLineEmphasis = 0;

    // --- measurement ---
    std::string UnitName[11] = {"pixels", "inches", "km", "mt", "cm", "mm",
                                "microns", "nanometers", "feet", "yards", "miles"};

    // --- memo editor shortcuts (Ctrl = 4) ---
    TVLShortCut MemoAlignLeftKey{'L', 4};
    TVLShortCut MemoAlignCenterKey{'E', 4};
    TVLShortCut MemoAlignRightKey{'R', 4};
    TVLShortCut MemoJustifyKey{'J', 4};
    TVLShortCut MemoCopyKey{'C', 4};
    TVLShortCut MemoCutKey{'X', 4};
    TVLShortCut MemoPasteKey{'V', 4};
    TVLShortCut MemoFontKey{'F', 4};
    TVLShortCut MemoBoldKey{'B', 4};
    TVLShortCut MemoItalicKey{'I', 4};
    TVLShortCut MemoUnderlineKey{'U', 4};
    TVLShortCut MemoBackColorKey{'G', 4};
    // The colour dialog's custom colours; empty: the pack's sixteen defaults.
    std::string CustomColors;

    // --- colour quantizer ---
    int ColorReductionAlgorithm = -1; // -1 automatic, 0 NeuQuant, 1 box cutting
    int ColorReductionQuality = -1;   // -1 automatic, else 0..100

private:
    int processorCoreCount_ = 0;
};

// The singleton, created on first call.
TVLVelloraGlobalSettings& VLSettings();

// True when VL_NO_FAST_PATHS=1 is set in the environment: every fast path
// (SIMD, tiling, threads) takes its plain reference twin instead. Read once.
bool VLFastPathsDisabled();
// Tests flip fast paths at run time to compare both paths byte for byte.
void VLSetFastPathsDisabled(bool disabled);

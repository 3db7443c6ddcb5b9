// Enumerations shared by several folders. Values are the documented numeric
// codes: streams store them.
#pragma once

#include <cstdint>

// Resampling filter of scaled drawing.
enum TResampleFilter : uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
    rfWICNearestNeighbor = 14,
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
};

// Measurement units.
enum TVLUnits : uint8_t {
    vluPIXELS = 0,
    vluINCHES = 1,
    vluKM = 2,
    vluMETERS = 3,
    vluCENTIMETERS = 4,
    vluMILLIMETERS = 5,
    vluMICRONS = 6,
    vluNANOMETERS = 7,
    vluFEET = 8,
    vluYARDS = 9,
    vluMILES = 10,
};

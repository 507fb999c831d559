// Little CMS, opened on first use (core/shared_library.h): the program is
// compiled against its header but not linked with it, so a run that meets
// no colour profile loads nothing of it.
#pragma once

#include <lcms2.h>

// The library's calls the program (and its tests) make, under their own
// names without the "cms" prefix, bound to the system's liblcms2.so.2.
struct LcmsCalls {
#define QUORVEL_LCMS_CALLS(X)                                                                                \
    X(OpenProfileFromMem) X(CloseProfile) X(Create_sRGBProfile) X(CreateGrayProfile)                      \
    X(CreateRGBProfile) X(BuildParametricToneCurve) X(BuildTabulatedToneCurve16) X(FreeToneCurve)         \
    X(GetColorSpace) X(GetDeviceClass) X(CreateTransform) X(DeleteTransform) X(DoTransform)               \
    X(SaveProfileToMem) X(CreateLab4Profile) X(CIE2000DeltaE) X(WhitePointFromTemp)                       \
    X(CreateProfilePlaceholder) X(SetProfileVersion) X(SetDeviceClass) X(SetColorSpace) X(SetPCS)        \
    X(WriteTag) X(PipelineAlloc) X(PipelineFree) X(PipelineInsertStage) X(StageAllocCLut16bit)           \
    X(StageSampleCLut16bit) X(MLUalloc) X(MLUfree) X(MLUsetASCII) X(D50_XYZ) X(D50_xyY) X(XYZ2Lab)       \
    X(SetHeaderRenderingIntent) X(DetectBlackPoint) X(Lab2XYZ) X(Float2LabEncoded) X(LabEncoded2Float)          \
    X(IsMatrixShaper) X(IsCLUT) X(ReadTag) X(EvalToneCurveFloat)
#define QUORVEL_LCMS_MEMBER(name) decltype(&cms##name) name;
    QUORVEL_LCMS_CALLS(QUORVEL_LCMS_MEMBER)
#undef QUORVEL_LCMS_MEMBER
};

// The bound calls, or null (with a reason, core/reason.h) when the library
// or one of its calls cannot be had. Opens the library on the first call,
// from any thread; later calls give the first call's answer.
const LcmsCalls *lcms();

#!/usr/bin/env python3
"""Makes examples/sample-p3.jpg, the README's picture of colour profiles: the
sample photo (sRGB) turned into Display P3 with Little CMS (relative
colorimetric) and stored with a Display P3 profile, as a phone stores its
photos. The profile is Little CMS's matrix profile of the P3 primaries, D65
white and the sRGB curve; its transform is run through Pillow's ImageCms."""
import ctypes
import io
import os

from PIL import Image, ImageCms

HERE = os.path.dirname(os.path.abspath(__file__))


def display_p3():
    lcms = ctypes.CDLL("liblcms2.so.2")

    class xyY(ctypes.Structure):
        _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]

    class Triple(ctypes.Structure):
        _fields_ = [("r", xyY), ("g", xyY), ("b", xyY)]

    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsBuildParametricToneCurve.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double)]
    lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
    lcms.cmsCreateRGBProfile.argtypes = [ctypes.POINTER(xyY), ctypes.POINTER(Triple), ctypes.c_void_p]
    lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
    srgb_curve = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
    curve = lcms.cmsBuildParametricToneCurve(None, 4, srgb_curve)
    curves = (ctypes.c_void_p * 3)(curve, curve, curve)
    white = xyY(0.3127, 0.3290, 1.0)
    primaries = Triple(xyY(0.680, 0.320, 1), xyY(0.265, 0.690, 1), xyY(0.150, 0.060, 1))
    profile = lcms.cmsCreateRGBProfile(ctypes.byref(white), ctypes.byref(primaries), curves)
    size = ctypes.c_uint32(0)
    lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    lcms.cmsSaveProfileToMem(profile, data, ctypes.byref(size))
    return data.raw


if __name__ == "__main__":
    icc = display_p3()
    photo = Image.open(os.path.join(HERE, "sample.jpg")).convert("RGB")
    p3 = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    turn = ImageCms.buildTransform(ImageCms.createProfile("sRGB"), p3, "RGB", "RGB", renderingIntent=1)
    ImageCms.applyTransform(photo, turn).save(os.path.join(HERE, "sample-p3.jpg"), quality=92, icc_profile=icc)

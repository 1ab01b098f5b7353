/*
 * Plain record that ExifData fills from a JPEG's frame header, EXIF directories and first COM
 * section. Each text array has room for the characters ExifData copies plus a terminating NUL.
 * ExifData zeroes the record with memset only when it allocates the record itself.
 */
#pragma once
// Summary of a decoded JPEG's EXIF and comment blocks, kept inside ImageInfo.
#include <cstdint>

struct ExifSummary {
    char version[5];
    char cameraMake[32];
    char cameraModel[40];
    char dateTime[20];
    std::int32_t height;
    std::int32_t width;
    std::int32_t orientation;
    std::int32_t isColor;
    std::int32_t process;
    std::int32_t flashUsed;
    float focalLength;
    float exposureTime;
    float apertureFNumber;
    float distance;
    float ccdWidth;
    float exposureBias;
    std::int32_t whiteBalance;
    std::int32_t meteringMode;
    std::int32_t exposureProgram;
    std::int32_t isoEquivalent;
    std::int32_t compressionLevel;
    float focalPlaneXRes;
    float focalPlaneYRes;
    float focalPlaneUnits;
    float xResolution;
    float yResolution;
    float resolutionUnit;
    float brightness;
    char comments[256];
    // Points into the bytes of ExifData's stored APP1 section, so it stays valid only while that
    // section lives.
    const std::uint8_t* thumbnailPointer;
    std::int32_t thumbnailSize;
    std::uint8_t isExif;
};

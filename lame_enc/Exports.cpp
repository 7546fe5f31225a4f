// The module's exported entry points; everything else in the module stays hidden.
#include "lame_enc/BladeEnc.h"
#include "lame_enc/LameStream.h"

// extern "C" keeps the plain names that the encode stage resolves at run time, and default
// visibility exports them.
#define BE_EXPORT extern "C" __attribute__((visibility("default")))

// Each export forwards its arguments unchanged to lame_enc. Argument checks and results all come
// from there.
BE_EXPORT BE_ERR beInitStream(PBE_CONFIG config, BE_DWORD* samples, BE_DWORD* bufferSize,
                              PHBE_STREAM stream) {
    return lame_enc::InitStream(config, samples, bufferSize, stream);
}

BE_EXPORT BE_ERR beEncodeChunkFloatS16NI(HBE_STREAM stream, BE_DWORD frames, const float* left,
                                         const float* right, uint8_t* output, BE_DWORD* produced) {
    return lame_enc::EncodeChunkFloatS16NI(stream, frames, left, right, output, produced);
}

BE_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, BE_DWORD* produced) {
    return lame_enc::DeinitStream(stream, output, produced);
}

BE_EXPORT BE_ERR beCloseStream(HBE_STREAM stream) {
    return lame_enc::CloseStream(stream);
}

BE_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* path) {
    return lame_enc::WriteInfoTag(stream, path);
}

// Same writer as beWriteInfoTag, but joined. The counts follow the whole file, and the end padding
// is kept as the stream made it.
BE_EXPORT BE_ERR beWriteJoinedInfoTag(HBE_STREAM stream, const char* path) {
    return lame_enc::WriteJoinedInfoTag(stream, path);
}

// Takes the thread-local last-closed stream, so call it on the thread that closed that stream.
BE_EXPORT BE_ERR beWriteVBRHeader(const char* path) {
    return lame_enc::WriteVBRHeader(path);
}

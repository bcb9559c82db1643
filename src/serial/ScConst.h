#pragma once

// Messages and fixed values of the serial component.

namespace stb {

inline constexpr const char* sScPortOpen = "Can't perform this operation while port is open";
inline constexpr const char* sScOpenError = "Unable to open specified device %s (%d), %s";
inline constexpr const char* sScDcbError = "Error writing dcb (%d), %s";
inline constexpr const char* sScBuffersError = "Error initializing buffers (%d), %s";
inline constexpr const char* sScTimeoutsError = "Error setting timeouts (%d), %s";
inline constexpr const char* sScEventMaskError = " Error setting EventMask (%d), %s";
inline constexpr const char* sScOutputFull = "Output buffer is full. Please check comm status.";
inline constexpr const char* sScWriteError = "Write error (%d), %s";
inline constexpr const char* sScReadError = "Read error (%d), %s";
inline constexpr const char* sScStatusError = "Error retrieving statistics (%d), %s";

inline constexpr int kScDefaultReadSize = 4096;      // bytes
inline constexpr int kScDefaultWriteSize = 2048;     // bytes
inline constexpr int kScDefaultReadTimeout = 1000;   // ms
inline constexpr int kScDefaultWriteTimeout = 1000;  // ms
inline constexpr char kScXonChar = 17;
inline constexpr char kScXoffChar = 19;
inline constexpr int kScMaxFlowLimit = 1024;  // bytes, upper bound of XonLim/XoffLim

// Longest single wait of Enqueue's wait for room, so that an injected tick
// source is consulted often enough (ms).
inline constexpr int kScEnqueueWaitSlice = 10;

}  // namespace stb

// What the recording Direct3D 9 double and the test host share: the method names of both
// interfaces, the double's call record, and how a value is turned into the 32 bits it is recorded as.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// Every method of both interfaces by name. Their slots come from the interfaces themselves
// (SlotOf), so the order of these lists does not matter; each must name every method once.
#define D3D9_METHOD_NAMES(X) \
  X(QueryInterface) X(AddRef) X(Release) X(RegisterSoftwareDevice) X(GetAdapterCount) \
  X(GetAdapterIdentifier) X(GetAdapterModeCount) X(EnumAdapterModes) X(GetAdapterDisplayMode) \
  X(CheckDeviceType) X(CheckDeviceFormat) X(CheckDeviceMultiSampleType) X(CheckDepthStencilMatch) \
  X(CheckDeviceFormatConversion) X(GetDeviceCaps) X(GetAdapterMonitor) X(CreateDevice)

#define D3D9_DEVICE_METHOD_NAMES(X) \
  X(QueryInterface) X(AddRef) X(Release) X(TestCooperativeLevel) X(GetAvailableTextureMem) \
  X(EvictManagedResources) X(GetDirect3D) X(GetDeviceCaps) X(GetDisplayMode) \
  X(GetCreationParameters) X(SetCursorProperties) X(SetCursorPosition) X(ShowCursor) \
  X(CreateAdditionalSwapChain) X(GetSwapChain) X(GetNumberOfSwapChains) X(Reset) X(Present) \
  X(GetBackBuffer) X(GetRasterStatus) X(SetDialogBoxMode) X(SetGammaRamp) X(GetGammaRamp) \
  X(CreateTexture) X(CreateVolumeTexture) X(CreateCubeTexture) X(CreateVertexBuffer) \
  X(CreateIndexBuffer) X(CreateRenderTarget) X(CreateDepthStencilSurface) X(UpdateSurface) \
  X(UpdateTexture) X(GetRenderTargetData) X(GetFrontBufferData) X(StretchRect) X(ColorFill) \
  X(CreateOffscreenPlainSurface) X(SetRenderTarget) X(GetRenderTarget) X(SetDepthStencilSurface) \
  X(GetDepthStencilSurface) X(BeginScene) X(EndScene) X(Clear) X(SetTransform) X(GetTransform) \
  X(MultiplyTransform) X(SetViewport) X(GetViewport) X(SetMaterial) X(GetMaterial) X(SetLight) \
  X(GetLight) X(LightEnable) X(GetLightEnable) X(SetClipPlane) X(GetClipPlane) X(SetRenderState) \
  X(GetRenderState) X(CreateStateBlock) X(BeginStateBlock) X(EndStateBlock) X(SetClipStatus) \
  X(GetClipStatus) X(GetTexture) X(SetTexture) X(GetTextureStageState) X(SetTextureStageState) \
  X(GetSamplerState) X(SetSamplerState) X(ValidateDevice) X(SetPaletteEntries) \
  X(GetPaletteEntries) X(SetCurrentTexturePalette) X(GetCurrentTexturePalette) X(SetScissorRect) \
  X(GetScissorRect) X(SetSoftwareVertexProcessing) X(GetSoftwareVertexProcessing) \
  X(SetNPatchMode) X(GetNPatchMode) X(DrawPrimitive) X(DrawIndexedPrimitive) X(DrawPrimitiveUP) \
  X(DrawIndexedPrimitiveUP) X(ProcessVertices) X(CreateVertexDeclaration) X(SetVertexDeclaration) \
  X(GetVertexDeclaration) X(SetFVF) X(GetFVF) X(CreateVertexShader) X(SetVertexShader) \
  X(GetVertexShader) X(SetVertexShaderConstantF) X(GetVertexShaderConstantF) \
  X(SetVertexShaderConstantI) X(GetVertexShaderConstantI) X(SetVertexShaderConstantB) \
  X(GetVertexShaderConstantB) X(SetStreamSource) X(GetStreamSource) X(SetStreamSourceFreq) \
  X(GetStreamSourceFreq) X(SetIndices) X(GetIndices) X(CreatePixelShader) X(SetPixelShader) \
  X(GetPixelShader) X(SetPixelShaderConstantF) X(GetPixelShaderConstantF) \
  X(SetPixelShaderConstantI) X(GetPixelShaderConstantI) X(SetPixelShaderConstantB) \
  X(GetPixelShaderConstantB) X(DrawRectPatch) X(DrawTriPatch) X(DeletePatch) X(CreateQuery)

namespace d3d9double {

constexpr uint32_t kD3D9Slots = 17;     // IDirect3D9: QueryInterface .. CreateDevice
constexpr uint32_t kDeviceSlots = 119;  // IDirect3DDevice9: QueryInterface .. CreateQuery

enum Interface : uint32_t { kD3D9 = 0, kDevice = 1 };

// Virtual slot of an interface method, from its member pointer (Itanium layout: one more than the
// byte offset into the table).
template <class Pmf>
uint32_t SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(uintptr_t), "unexpected member pointer layout");
  uintptr_t words[2];
  std::memcpy(words, &pmf, sizeof(words));
  return static_cast<uint32_t>((words[0] - 1) / sizeof(void*));
}

// The 32 bits an argument of type A travels as on the stack: references and pointers by address,
// floats by their bit pattern, integers and enumerations by value.
template <class A>
uint32_t Bits(const std::remove_reference_t<A>& value) {
  using V = std::remove_cv_t<std::remove_reference_t<A>>;
  if constexpr (std::is_reference_v<A>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value));
  } else if constexpr (std::is_pointer_v<V>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(sizeof(V) == 4, "only 32-bit floats travel in one slot");
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
  } else {
    static_assert(sizeof(V) <= 4, "every argument travels in one 32-bit slot");
    return static_cast<uint32_t>(value);
  }
}

template <class R>
R FromBits(uint32_t bits) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(bits));
  } else if constexpr (std::is_floating_point_v<R>) {
    R value;
    std::memcpy(&value, &bits, 4);
    return value;
  } else {
    return static_cast<R>(bits);
  }
}

constexpr uint32_t kMaxArgs = 10;
constexpr uint32_t kMaxCalls = 512;

struct CallRecord {
  uint32_t iface;          // Interface
  uint32_t slot;           // virtual slot of the method called
  const void* self;        // the double's object that received the call
  uint32_t argCount;
  uint32_t args[kMaxArgs];
  uint32_t result;         // bits of the value returned (0 for void methods)
  D3DPRESENT_PARAMETERS params;  // CreateDevice and Reset: the parameters as the call saw them
};

struct State {
  LONG attaches;              // process attaches of the double
  LONG creates;               // Direct3DCreate9 calls
  UINT lastSdkVersion;
  IDirect3D9* lastD3D9;       // last object made by Direct3DCreate9
  IDirect3DDevice9* lastDevice;  // last device made by CreateDevice
  LONG liveObjects;           // objects of the double not yet destroyed
  HRESULT createDeviceFailure;   // nonzero: CreateDevice fails with it and delivers null
  HRESULT resetFailure;          // nonzero: Reset fails with it
  uint32_t callCount;         // calls recorded (the record keeps the first kMaxCalls)
  CallRecord calls[kMaxCalls];
};

// Exported by the double: its state, which the host may read and change.
constexpr char kStateExport[] = "DoubleState";
using StateFunction = State* (*)();
// Set in the process environment to make the double refuse to load (its attach fails).
constexpr char kRefuseVariable[] = "KIT_D3D9_DOUBLE_REFUSE";

}  // namespace d3d9double

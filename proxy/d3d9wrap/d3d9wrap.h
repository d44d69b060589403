// The two Direct3D 9 wrappers the game holds instead of the system's objects. Each passes every
// call to the object it wraps; CreateDevice, Reset, Present, QueryInterface and Release do more.
// Present also samples how full the game's pools are.
#pragma once

#include <d3d9.h>

#include <cstdint>

#include "forwarders.h"
#include "state/game_state.h"

// Position of the game window once windowed mode is switched on.
constexpr int kWindowedX = 100;
constexpr int kWindowedY = 100;
// Style of the device window in windowed mode: caption, system menu, sizing border, minimise and
// maximise boxes.
constexpr LONG kWindowedStyle = WS_OVERLAPPEDWINDOW;

#define MY_DECLARE_FORWARDER(ret, name, params, args) ret STDMETHODCALLTYPE name params override;

class myIDirect3D9 : public IDirect3D9 {
 public:
  // Takes over the reference the caller holds on real; adds none of its own.
  explicit myIDirect3D9(IDirect3D9* real) : pReal(real) {}
  virtual ~myIDirect3D9() {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                         DWORD BehaviorFlags,
                                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                                         IDirect3DDevice9** ppReturnedDeviceInterface) override;
  MY_D3D9_FORWARDERS(MY_DECLARE_FORWARDER)

  IDirect3D9* pReal;
};

class myIDirect3DDevice9 : public IDirect3DDevice9 {
 public:
  // Takes over the reference the caller holds on real; adds none of its own.
  explicit myIDirect3DDevice9(IDirect3DDevice9* real) : pReal(real) {}
  virtual ~myIDirect3DDevice9() {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                    HWND hDestWindowOverride,
                                    const RGNDATA* pDirtyRegion) override;
  MY_D3D9_DEVICE_FORWARDERS(MY_DECLARE_FORWARDER)

  IDirect3DDevice9* pReal;
};

#undef MY_DECLARE_FORWARDER

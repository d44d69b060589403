#include "d3d9wrap.h"

#include <new>

#include "../extras/extras.h"
#include "../hooks/hooks.h"
#include "../pools/pools.h"

namespace {

// QueryInterface of both wrappers: whatever the system object hands out for S_OK is replaced by
// the wrapper itself; the reference the system added stays counted on the system object.
template <class Wrapper, class Real>
HRESULT QueryThrough(Wrapper* wrapper, Real* real, REFIID riid, void** ppvObj) {
  if (ppvObj == nullptr) return real->QueryInterface(riid, ppvObj);
  *ppvObj = nullptr;
  HRESULT result = real->QueryInterface(riid, ppvObj);
  if (result == S_OK) *ppvObj = wrapper;
  return result;
}

// Release of both wrappers: the wrapper goes with the system object's last reference.
template <class Wrapper, class Real>
ULONG ReleaseThrough(Wrapper* wrapper, Real* real) {
  ULONG count = real->Release();
  if (count == 0) delete wrapper;
  return count;
}

}  // namespace

#define MY_DEFINE_FORWARDER(cls, ret, name, params, args) \
  ret STDMETHODCALLTYPE cls::name params { return pReal->name args; }
#define MY_D3D9_FORWARDER(ret, name, params, args) \
  MY_DEFINE_FORWARDER(myIDirect3D9, ret, name, params, args)
#define MY_DEVICE_FORWARDER(ret, name, params, args) \
  MY_DEFINE_FORWARDER(myIDirect3DDevice9, ret, name, params, args)

MY_D3D9_FORWARDERS(MY_D3D9_FORWARDER)
MY_D3D9_DEVICE_FORWARDERS(MY_DEVICE_FORWARDER)

// ---- myIDirect3D9 ----

HRESULT STDMETHODCALLTYPE myIDirect3D9::QueryInterface(REFIID riid, void** ppvObj) {
  return QueryThrough(this, pReal, riid, ppvObj);
}

ULONG STDMETHODCALLTYPE myIDirect3D9::Release() { return ReleaseThrough(this, pReal); }

HRESULT STDMETHODCALLTYPE myIDirect3D9::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType,
                                                     HWND hFocusWindow, DWORD BehaviorFlags,
                                                     D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                     IDirect3DDevice9** ppReturnedDeviceInterface) {
  HRESULT result = pReal->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags,
                                       pPresentationParameters, ppReturnedDeviceInterface);
  // Only a device the call actually delivered is wrapped; a failed call's out value is left alone.
  if (SUCCEEDED(result) && ppReturnedDeviceInterface != nullptr &&
      *ppReturnedDeviceInterface != nullptr) {
    // Should even a small block be out of reach, the game gets the system's device unwrapped
    // rather than an error the system did not report.
    if (auto* wrapper = new (std::nothrow) myIDirect3DDevice9(*ppReturnedDeviceInterface))
      *ppReturnedDeviceInterface = wrapper;
  }
  // The device was created as the game asked; the game's next Reset carries these values.
  if (WindowedFlag && pPresentationParameters != nullptr) {
    pPresentationParameters->Windowed = TRUE;
    pPresentationParameters->FullScreen_RefreshRateInHz = 0;
  }
  return result;
}

// ---- myIDirect3DDevice9 ----

HRESULT STDMETHODCALLTYPE myIDirect3DDevice9::QueryInterface(REFIID riid, void** ppvObj) {
  return QueryThrough(this, pReal, riid, ppvObj);
}

ULONG STDMETHODCALLTYPE myIDirect3DDevice9::Release() { return ReleaseThrough(this, pReal); }

HRESULT STDMETHODCALLTYPE myIDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
  HRESULT result = pReal->Reset(pPresentationParameters);
  if (SUCCEEDED(result)) InstallHooks();
  // Windowed mode is switched on once, by the first Reset that finds the flag set, whether or not
  // that Reset succeeded. Without parameters there is nothing to switch with: the flag waits.
  if (WindowedFlag && pPresentationParameters != nullptr) {
    D3DPRESENT_PARAMETERS& pp = *pPresentationParameters;
    pp.Windowed = TRUE;
    pp.Flags = 0;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    SetWindowLongA(pp.hDeviceWindow, GWL_STYLE, kWindowedStyle);
    SetWindowPos(static_cast<HWND>(GameWindow), HWND_NOTOPMOST, kWindowedX, kWindowedY,
                 static_cast<int>(pp.BackBufferWidth), static_cast<int>(pp.BackBufferHeight),
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    WindowedFlag = 0;
  }
  return result;
}

HRESULT STDMETHODCALLTYPE myIDirect3DDevice9::Present(const RECT* pSourceRect,
                                                      const RECT* pDestRect,
                                                      HWND hDestWindowOverride,
                                                      const RGNDATA* pDirtyRegion) {
  LoadExtraPlacements();
  // From the first frame on, how full the game's pools get (a few samples a second).
  WatchPoolsOnFrame(GetTickCount());
  return pReal->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
}

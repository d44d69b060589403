// The methods of IDirect3D9 and IDirect3DDevice9 that the wrappers pass on unchanged, in the order
// of the published interfaces: return type, name, parameters, arguments. QueryInterface, Release,
// CreateDevice, Reset and Present have behaviour of their own and are written out in d3d9wrap.cpp.
#pragma once

// The list is expanded twice with different X: d3d9wrap.h turns each entry into an override
// declaration, d3d9wrap.cpp into a body that calls the same method on pReal. Parameters and
// arguments keep their own parentheses so that their commas do not split the macro arguments, and
// the second group must repeat the names of the first in the same order. Entries have no
// separator; X supplies its own semicolon or body. A signature that differs from the interface
// fails to compile because of override. AddRef belongs here because the wrappers keep no count of
// their own: Release relies on the system object's count.
#define MY_D3D9_FORWARDERS(X) \
  X(ULONG, AddRef, (), ()) \
  X(HRESULT, RegisterSoftwareDevice, (void* pInitializeFunction), (pInitializeFunction)) \
  X(UINT, GetAdapterCount, (), ()) \
  X(HRESULT, GetAdapterIdentifier, (UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier), (Adapter, Flags, pIdentifier)) \
  X(UINT, GetAdapterModeCount, (UINT Adapter, D3DFORMAT Format), (Adapter, Format)) \
  X(HRESULT, EnumAdapterModes, (UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode), (Adapter, Format, Mode, pMode)) \
  X(HRESULT, GetAdapterDisplayMode, (UINT Adapter, D3DDISPLAYMODE* pMode), (Adapter, pMode)) \
  X(HRESULT, CheckDeviceType, (UINT iAdapter, D3DDEVTYPE DevType, D3DFORMAT DisplayFormat, D3DFORMAT BackBufferFormat, WINBOOL bWindowed), (iAdapter, DevType, DisplayFormat, BackBufferFormat, bWindowed)) \
  X(HRESULT, CheckDeviceFormat, (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat), (Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat)) \
  X(HRESULT, CheckDeviceMultiSampleType, (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, WINBOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels), (Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType, pQualityLevels)) \
  X(HRESULT, CheckDepthStencilMatch, (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat), (Adapter, DeviceType, AdapterFormat, RenderTargetFormat, DepthStencilFormat)) \
  X(HRESULT, CheckDeviceFormatConversion, (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat), (Adapter, DeviceType, SourceFormat, TargetFormat)) \
  X(HRESULT, GetDeviceCaps, (UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps), (Adapter, DeviceType, pCaps)) \
  X(HMONITOR, GetAdapterMonitor, (UINT Adapter), (Adapter))

// Object pointers pass through as they are, so a texture from CreateTexture is the system's own
// and can go straight back into SetTexture. The void entries work with the shared "return
// pReal->..." body because C++ allows returning a void expression. In SetCursorPosition the
// parameter named X is also replaced by the macro passed in, in both groups alike; as no
// parenthesis follows it there, a function-like macro's name stays a plain identifier and the call
// still matches. A method moved out of this list needs its own declaration in the class and its
// own body, or the wrapper stays abstract.
#define MY_D3D9_DEVICE_FORWARDERS(X) \
  X(ULONG, AddRef, (), ()) \
  X(HRESULT, TestCooperativeLevel, (), ()) \
  X(UINT, GetAvailableTextureMem, (), ()) \
  X(HRESULT, EvictManagedResources, (), ()) \
  X(HRESULT, GetDirect3D, (IDirect3D9** ppD3D9), (ppD3D9)) \
  X(HRESULT, GetDeviceCaps, (D3DCAPS9* pCaps), (pCaps)) \
  X(HRESULT, GetDisplayMode, (UINT iSwapChain, D3DDISPLAYMODE* pMode), (iSwapChain, pMode)) \
  X(HRESULT, GetCreationParameters, (D3DDEVICE_CREATION_PARAMETERS* pParameters), (pParameters)) \
  X(HRESULT, SetCursorProperties, (UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap), (XHotSpot, YHotSpot, pCursorBitmap)) \
  X(void, SetCursorPosition, (int X, int Y, DWORD Flags), (X, Y, Flags)) \
  X(WINBOOL, ShowCursor, (WINBOOL bShow), (bShow)) \
  X(HRESULT, CreateAdditionalSwapChain, (D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain), (pPresentationParameters, pSwapChain)) \
  X(HRESULT, GetSwapChain, (UINT iSwapChain, IDirect3DSwapChain9** pSwapChain), (iSwapChain, pSwapChain)) \
  X(UINT, GetNumberOfSwapChains, (), ()) \
  X(HRESULT, GetBackBuffer, (UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer), (iSwapChain, iBackBuffer, Type, ppBackBuffer)) \
  X(HRESULT, GetRasterStatus, (UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus), (iSwapChain, pRasterStatus)) \
  X(HRESULT, SetDialogBoxMode, (WINBOOL bEnableDialogs), (bEnableDialogs)) \
  X(void, SetGammaRamp, (UINT swapchain_idx, DWORD flags, const D3DGAMMARAMP* ramp), (swapchain_idx, flags, ramp)) \
  X(void, GetGammaRamp, (UINT iSwapChain, D3DGAMMARAMP* pRamp), (iSwapChain, pRamp)) \
  X(HRESULT, CreateTexture, (UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle), (Width, Height, Levels, Usage, Format, Pool, ppTexture, pSharedHandle)) \
  X(HRESULT, CreateVolumeTexture, (UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle), (Width, Height, Depth, Levels, Usage, Format, Pool, ppVolumeTexture, pSharedHandle)) \
  X(HRESULT, CreateCubeTexture, (UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle), (EdgeLength, Levels, Usage, Format, Pool, ppCubeTexture, pSharedHandle)) \
  X(HRESULT, CreateVertexBuffer, (UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle), (Length, Usage, FVF, Pool, ppVertexBuffer, pSharedHandle)) \
  X(HRESULT, CreateIndexBuffer, (UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle), (Length, Usage, Format, Pool, ppIndexBuffer, pSharedHandle)) \
  X(HRESULT, CreateRenderTarget, (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle), (Width, Height, Format, MultiSample, MultisampleQuality, Lockable, ppSurface, pSharedHandle)) \
  X(HRESULT, CreateDepthStencilSurface, (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle), (Width, Height, Format, MultiSample, MultisampleQuality, Discard, ppSurface, pSharedHandle)) \
  X(HRESULT, UpdateSurface, (IDirect3DSurface9* src_surface, const RECT* src_rect, IDirect3DSurface9* dst_surface, const POINT* dst_point), (src_surface, src_rect, dst_surface, dst_point)) \
  X(HRESULT, UpdateTexture, (IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture), (pSourceTexture, pDestinationTexture)) \
  X(HRESULT, GetRenderTargetData, (IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface), (pRenderTarget, pDestSurface)) \
  X(HRESULT, GetFrontBufferData, (UINT iSwapChain, IDirect3DSurface9* pDestSurface), (iSwapChain, pDestSurface)) \
  X(HRESULT, StretchRect, (IDirect3DSurface9* src_surface, const RECT* src_rect, IDirect3DSurface9* dst_surface, const RECT* dst_rect, D3DTEXTUREFILTERTYPE filter), (src_surface, src_rect, dst_surface, dst_rect, filter)) \
  X(HRESULT, ColorFill, (IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color), (surface, rect, color)) \
  X(HRESULT, CreateOffscreenPlainSurface, (UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle), (Width, Height, Format, Pool, ppSurface, pSharedHandle)) \
  X(HRESULT, SetRenderTarget, (DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget), (RenderTargetIndex, pRenderTarget)) \
  X(HRESULT, GetRenderTarget, (DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget), (RenderTargetIndex, ppRenderTarget)) \
  X(HRESULT, SetDepthStencilSurface, (IDirect3DSurface9* pNewZStencil), (pNewZStencil)) \
  X(HRESULT, GetDepthStencilSurface, (IDirect3DSurface9** ppZStencilSurface), (ppZStencilSurface)) \
  X(HRESULT, BeginScene, (), ()) \
  X(HRESULT, EndScene, (), ()) \
  X(HRESULT, Clear, (DWORD rect_count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil), (rect_count, rects, flags, color, z, stencil)) \
  X(HRESULT, SetTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix), (state, matrix)) \
  X(HRESULT, GetTransform, (D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix), (State, pMatrix)) \
  X(HRESULT, MultiplyTransform, (D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix), (state, matrix)) \
  X(HRESULT, SetViewport, (const D3DVIEWPORT9* viewport), (viewport)) \
  X(HRESULT, GetViewport, (D3DVIEWPORT9* pViewport), (pViewport)) \
  X(HRESULT, SetMaterial, (const D3DMATERIAL9* material), (material)) \
  X(HRESULT, GetMaterial, (D3DMATERIAL9* pMaterial), (pMaterial)) \
  X(HRESULT, SetLight, (DWORD index, const D3DLIGHT9* light), (index, light)) \
  X(HRESULT, GetLight, (DWORD Index, D3DLIGHT9* pLight), (Index, pLight)) \
  X(HRESULT, LightEnable, (DWORD Index, WINBOOL Enable), (Index, Enable)) \
  X(HRESULT, GetLightEnable, (DWORD Index, WINBOOL* pEnable), (Index, pEnable)) \
  X(HRESULT, SetClipPlane, (DWORD index, const float* plane), (index, plane)) \
  X(HRESULT, GetClipPlane, (DWORD Index, float* pPlane), (Index, pPlane)) \
  X(HRESULT, SetRenderState, (D3DRENDERSTATETYPE State, DWORD Value), (State, Value)) \
  X(HRESULT, GetRenderState, (D3DRENDERSTATETYPE State, DWORD* pValue), (State, pValue)) \
  X(HRESULT, CreateStateBlock, (D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB), (Type, ppSB)) \
  X(HRESULT, BeginStateBlock, (), ()) \
  X(HRESULT, EndStateBlock, (IDirect3DStateBlock9** ppSB), (ppSB)) \
  X(HRESULT, SetClipStatus, (const D3DCLIPSTATUS9* clip_status), (clip_status)) \
  X(HRESULT, GetClipStatus, (D3DCLIPSTATUS9* pClipStatus), (pClipStatus)) \
  X(HRESULT, GetTexture, (DWORD Stage, IDirect3DBaseTexture9** ppTexture), (Stage, ppTexture)) \
  X(HRESULT, SetTexture, (DWORD Stage, IDirect3DBaseTexture9* pTexture), (Stage, pTexture)) \
  X(HRESULT, GetTextureStageState, (DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue), (Stage, Type, pValue)) \
  X(HRESULT, SetTextureStageState, (DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value), (Stage, Type, Value)) \
  X(HRESULT, GetSamplerState, (DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue), (Sampler, Type, pValue)) \
  X(HRESULT, SetSamplerState, (DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value), (Sampler, Type, Value)) \
  X(HRESULT, ValidateDevice, (DWORD* pNumPasses), (pNumPasses)) \
  X(HRESULT, SetPaletteEntries, (UINT palette_idx, const PALETTEENTRY* entries), (palette_idx, entries)) \
  X(HRESULT, GetPaletteEntries, (UINT PaletteNumber, PALETTEENTRY* pEntries), (PaletteNumber, pEntries)) \
  X(HRESULT, SetCurrentTexturePalette, (UINT PaletteNumber), (PaletteNumber)) \
  X(HRESULT, GetCurrentTexturePalette, (UINT* PaletteNumber), (PaletteNumber)) \
  X(HRESULT, SetScissorRect, (const RECT* rect), (rect)) \
  X(HRESULT, GetScissorRect, (RECT* pRect), (pRect)) \
  X(HRESULT, SetSoftwareVertexProcessing, (WINBOOL bSoftware), (bSoftware)) \
  X(WINBOOL, GetSoftwareVertexProcessing, (), ()) \
  X(HRESULT, SetNPatchMode, (float nSegments), (nSegments)) \
  X(float, GetNPatchMode, (), ()) \
  X(HRESULT, DrawPrimitive, (D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount), (PrimitiveType, StartVertex, PrimitiveCount)) \
  X(HRESULT, DrawIndexedPrimitive, (D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount), (PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount)) \
  X(HRESULT, DrawPrimitiveUP, (D3DPRIMITIVETYPE primitive_type, UINT primitive_count, const void* data, UINT stride), (primitive_type, primitive_count, data, stride)) \
  X(HRESULT, DrawIndexedPrimitiveUP, (D3DPRIMITIVETYPE primitive_type, UINT min_vertex_idx, UINT vertex_count, UINT primitive_count, const void* index_data, D3DFORMAT index_format, const void* data, UINT stride), (primitive_type, min_vertex_idx, vertex_count, primitive_count, index_data, index_format, data, stride)) \
  X(HRESULT, ProcessVertices, (UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags), (SrcStartIndex, DestIndex, VertexCount, pDestBuffer, pVertexDecl, Flags)) \
  X(HRESULT, CreateVertexDeclaration, (const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration), (elements, declaration)) \
  X(HRESULT, SetVertexDeclaration, (IDirect3DVertexDeclaration9* pDecl), (pDecl)) \
  X(HRESULT, GetVertexDeclaration, (IDirect3DVertexDeclaration9** ppDecl), (ppDecl)) \
  X(HRESULT, SetFVF, (DWORD FVF), (FVF)) \
  X(HRESULT, GetFVF, (DWORD* pFVF), (pFVF)) \
  X(HRESULT, CreateVertexShader, (const DWORD* byte_code, IDirect3DVertexShader9** shader), (byte_code, shader)) \
  X(HRESULT, SetVertexShader, (IDirect3DVertexShader9* pShader), (pShader)) \
  X(HRESULT, GetVertexShader, (IDirect3DVertexShader9** ppShader), (ppShader)) \
  X(HRESULT, SetVertexShaderConstantF, (UINT reg_idx, const float* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetVertexShaderConstantF, (UINT StartRegister, float* pConstantData, UINT Vector4fCount), (StartRegister, pConstantData, Vector4fCount)) \
  X(HRESULT, SetVertexShaderConstantI, (UINT reg_idx, const int* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetVertexShaderConstantI, (UINT StartRegister, int* pConstantData, UINT Vector4iCount), (StartRegister, pConstantData, Vector4iCount)) \
  X(HRESULT, SetVertexShaderConstantB, (UINT reg_idx, const WINBOOL* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetVertexShaderConstantB, (UINT StartRegister, WINBOOL* pConstantData, UINT BoolCount), (StartRegister, pConstantData, BoolCount)) \
  X(HRESULT, SetStreamSource, (UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride), (StreamNumber, pStreamData, OffsetInBytes, Stride)) \
  X(HRESULT, GetStreamSource, (UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* OffsetInBytes, UINT* pStride), (StreamNumber, ppStreamData, OffsetInBytes, pStride)) \
  X(HRESULT, SetStreamSourceFreq, (UINT StreamNumber, UINT Divider), (StreamNumber, Divider)) \
  X(HRESULT, GetStreamSourceFreq, (UINT StreamNumber, UINT* Divider), (StreamNumber, Divider)) \
  X(HRESULT, SetIndices, (IDirect3DIndexBuffer9* pIndexData), (pIndexData)) \
  X(HRESULT, GetIndices, (IDirect3DIndexBuffer9** ppIndexData), (ppIndexData)) \
  X(HRESULT, CreatePixelShader, (const DWORD* byte_code, IDirect3DPixelShader9** shader), (byte_code, shader)) \
  X(HRESULT, SetPixelShader, (IDirect3DPixelShader9* pShader), (pShader)) \
  X(HRESULT, GetPixelShader, (IDirect3DPixelShader9** ppShader), (ppShader)) \
  X(HRESULT, SetPixelShaderConstantF, (UINT reg_idx, const float* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetPixelShaderConstantF, (UINT StartRegister, float* pConstantData, UINT Vector4fCount), (StartRegister, pConstantData, Vector4fCount)) \
  X(HRESULT, SetPixelShaderConstantI, (UINT reg_idx, const int* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetPixelShaderConstantI, (UINT StartRegister, int* pConstantData, UINT Vector4iCount), (StartRegister, pConstantData, Vector4iCount)) \
  X(HRESULT, SetPixelShaderConstantB, (UINT reg_idx, const WINBOOL* data, UINT count), (reg_idx, data, count)) \
  X(HRESULT, GetPixelShaderConstantB, (UINT StartRegister, WINBOOL* pConstantData, UINT BoolCount), (StartRegister, pConstantData, BoolCount)) \
  X(HRESULT, DrawRectPatch, (UINT handle, const float* segment_count, const D3DRECTPATCH_INFO* patch_info), (handle, segment_count, patch_info)) \
  X(HRESULT, DrawTriPatch, (UINT handle, const float* segment_count, const D3DTRIPATCH_INFO* patch_info), (handle, segment_count, patch_info)) \
  X(HRESULT, DeletePatch, (UINT Handle), (Handle)) \
  X(HRESULT, CreateQuery, (D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery), (Type, ppQuery))

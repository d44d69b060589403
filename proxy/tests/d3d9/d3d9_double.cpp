// A recording stand-in for the system's d3d9.dll. Direct3DCreate9 hands out an IDirect3D9 whose
// CreateDevice hands out an IDirect3DDevice9; every method of both records its slot, its receiver
// and its arguments and returns a value no other call returns. Reference counting, QueryInterface,
// CreateDevice, GetDirect3D and Reset behave like the real runtime's as far as the tests need.
#define INITGUID
#include "d3d9_double.h"

#include <windows.h>

#include <cstdlib>

namespace {

using namespace d3d9double;

// Zero at each load of the library. DoubleState hands out its address, so a failure code the host
// writes here acts on the next call.
State state;
uint32_t resultSerial = 0;

// The vtable pointer must stay the first member: callers hold an Object as a COM interface pointer
// and read the table's address from its first bytes.
struct Object {
  void** vtable;
  uint32_t iface;
  LONG refs;
  Object* owner;  // a device's IDirect3D9, on which it holds a reference
};

// Both tables start as nulls, which Install and BuildTables rely on to notice a slot named twice
// or not at all.
void* d3d9Table[kD3D9Slots];
void* deviceTable[kDeviceSlots];

// Returns a record that can be written in every case: from call 513 on, calls share the overflow
// record while callCount keeps counting. argCount likewise counts arguments past kMaxArgs, which
// are not stored.
CallRecord& Record(const Object* self, uint32_t slot, std::initializer_list<uint32_t> args) {
  static CallRecord overflow;
  CallRecord& call = state.callCount < kMaxCalls ? state.calls[state.callCount] : overflow;
  ++state.callCount;
  // Clears what an earlier call left in the overflow record, and leaves result at 0 for void
  // methods.
  call = CallRecord{};
  call.iface = self->iface;
  call.slot = slot;
  call.self = self;
  for (uint32_t a : args) {
    if (call.argCount < kMaxArgs) call.args[call.argCount] = a;
    ++call.argCount;
  }
  return call;
}

// A success value (and a normal float, a non-null pointer) that no other call returns.
uint32_t NextResult() { return 0x40D30000u + ++resultSerial; }

template <class T, T P>
struct Thunk;

template <class R, class C, class... A, R (__stdcall C::*P)(A...)>
struct Thunk<R (__stdcall C::*)(A...), P> {
  // On i386 a COM method takes its object as the first stack argument and pops its own arguments,
  // so a static __stdcall function with self in front can stand in a vtable slot.
  static R __stdcall Call(Object* self, A... a) {
    CallRecord& call = Record(self, SlotOf(P), {Bits<A>(a)...});
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      // The first one is 0x40D30001: the top bit is clear, so it passes as a successful HRESULT,
      // and as a float it is about 6.59.
      call.result = NextResult();
      return FromBits<R>(call.result);
    }
  }
};

template <class Pmf>
void Install(void** table, uint32_t size, Pmf pmf, void* function) {
  uint32_t slot = SlotOf(pmf);
  if (slot >= size || table[slot] != nullptr) std::abort();  // the name lists must match the interfaces
  table[slot] = function;
}

// The new object's single reference belongs to the caller. A device also takes one on its owner,
// so an IDirect3D9 at 1 goes to 2 and outlives the caller's own Release.
Object* NewObject(uint32_t iface, Object* owner) {
  auto* object = new Object{iface == kD3D9 ? d3d9Table : deviceTable, iface, 1, owner};
  if (owner != nullptr) ++owner->refs;
  ++state.liveObjects;
  return object;
}

// ---- the methods with behaviour of their own, shared by both interfaces where they can be ----

HRESULT __stdcall QueryInterfaceImpl(Object* self, const IID& riid, void** ppvObj) {
  CallRecord& call = Record(self, 0, {Bits<const IID&>(riid), Bits<void**>(ppvObj)});
  const IID& own = self->iface == kD3D9 ? IID_IDirect3D9 : IID_IDirect3DDevice9;
  HRESULT result = E_NOINTERFACE;  // and the pointer is left as it is
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, own)) {
    ++self->refs;
    *ppvObj = self;
    result = S_OK;
  }
  call.result = static_cast<uint32_t>(result);
  return result;
}

ULONG __stdcall AddRefImpl(Object* self) {
  CallRecord& call = Record(self, 1, {});
  call.result = static_cast<uint32_t>(++self->refs);
  return call.result;
}

ULONG __stdcall ReleaseImpl(Object* self) {
  CallRecord& call = Record(self, 2, {});
  ULONG count = static_cast<ULONG>(--self->refs);
  call.result = count;
  if (count == 0) {
    // Read before the delete, since self is gone afterwards.
    Object* owner = self->owner;
    --state.liveObjects;
    delete self;
    // The owner's count is lowered directly, not through ReleaseImpl, so no second call is
    // recorded. If the caller had already let the IDirect3D9 go, both objects end here and
    // liveObjects falls by two.
    if (owner != nullptr && --owner->refs == 0) {
      --state.liveObjects;
      delete owner;
    }
  }
  return count;
}

HRESULT __stdcall CreateDeviceImpl(Object* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                   DWORD flags, D3DPRESENT_PARAMETERS* params,
                                   IDirect3DDevice9** device) {
  CallRecord& call = Record(self, SlotOf(&IDirect3D9::CreateDevice),
                            {Bits<UINT>(adapter), Bits<D3DDEVTYPE>(type), Bits<HWND>(focus),
                             Bits<DWORD>(flags), Bits<D3DPRESENT_PARAMETERS*>(params),
                             Bits<IDirect3DDevice9**>(device)});
  // Copied by value, because the caller may change its structure once the call returns.
  if (params != nullptr) call.params = *params;
  if (state.createDeviceFailure != 0) {
    if (device != nullptr) *device = nullptr;
    call.result = static_cast<uint32_t>(state.createDeviceFailure);
    return state.createDeviceFailure;
  }
  auto* made = reinterpret_cast<IDirect3DDevice9*>(NewObject(kDevice, self));
  state.lastDevice = made;
  *device = made;
  call.result = NextResult();
  return static_cast<HRESULT>(call.result);
}

HRESULT __stdcall GetDirect3DImpl(Object* self, IDirect3D9** d3d9) {
  CallRecord& call =
      Record(self, SlotOf(&IDirect3DDevice9::GetDirect3D), {Bits<IDirect3D9**>(d3d9)});
  // The reference is for the caller, who must release it. Devices come only from CreateDeviceImpl,
  // so owner is not null.
  ++self->owner->refs;
  *d3d9 = reinterpret_cast<IDirect3D9*>(self->owner);
  call.result = NextResult();
  return static_cast<HRESULT>(call.result);
}

HRESULT __stdcall ResetImpl(Object* self, D3DPRESENT_PARAMETERS* params) {
  CallRecord& call = Record(self, SlotOf(&IDirect3DDevice9::Reset),
                            {Bits<D3DPRESENT_PARAMETERS*>(params)});
  if (params != nullptr) call.params = *params;
  // A forced failure is returned as it is and uses up no serial number; the parameters are
  // recorded either way.
  call.result = state.resetFailure != 0 ? static_cast<uint32_t>(state.resetFailure) : NextResult();
  return static_cast<HRESULT>(call.result);
}

#define D3D9_THUNK(name)                                 \
  Install(d3d9Table, kD3D9Slots, &IDirect3D9::name,      \
          reinterpret_cast<void*>(&Thunk<decltype(&IDirect3D9::name), &IDirect3D9::name>::Call));
#define DEVICE_THUNK(name)                                                                  \
  Install(deviceTable, kDeviceSlots, &IDirect3DDevice9::name,                               \
          reinterpret_cast<void*>(                                                          \
              &Thunk<decltype(&IDirect3DDevice9::name), &IDirect3DDevice9::name>::Call));

// Fills every slot with a plain thunk, checks for gaps, then puts the special methods over theirs.
// Those are assigned directly because Install aborts on a slot already filled.
void BuildTables() {
  D3D9_METHOD_NAMES(D3D9_THUNK)
  D3D9_DEVICE_METHOD_NAMES(DEVICE_THUNK)
  for (void* f : d3d9Table)
    if (f == nullptr) std::abort();
  for (void* f : deviceTable)
    if (f == nullptr) std::abort();
  // Both interfaces begin with IUnknown's three methods, so one set of functions serves both
  // tables.
  for (void** table : {d3d9Table, deviceTable}) {
    table[0] = reinterpret_cast<void*>(&QueryInterfaceImpl);
    table[1] = reinterpret_cast<void*>(&AddRefImpl);
    table[2] = reinterpret_cast<void*>(&ReleaseImpl);
  }
  d3d9Table[SlotOf(&IDirect3D9::CreateDevice)] = reinterpret_cast<void*>(&CreateDeviceImpl);
  deviceTable[SlotOf(&IDirect3DDevice9::GetDirect3D)] = reinterpret_cast<void*>(&GetDirect3DImpl);
  deviceTable[SlotOf(&IDirect3DDevice9::Reset)] = reinterpret_cast<void*>(&ResetImpl);
}

}  // namespace

// The call and its version are counted even when refused, while lastD3D9 keeps the previous
// object.
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  ++state.creates;
  state.lastSdkVersion = sdkVersion;
  // Like the real runtime, only the SDK version it was built for gets an object.
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  auto* made = reinterpret_cast<IDirect3D9*>(NewObject(kD3D9, nullptr));
  state.lastD3D9 = made;
  return made;
}

extern "C" State* DoubleState() { return &state; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    char value[8];
    // The call returns 0 for a variable that is unset or empty, and a positive length otherwise,
    // even when the value does not fit the buffer. Returning FALSE makes the load fail.
    if (GetEnvironmentVariableA(kRefuseVariable, value, sizeof(value)) > 0) return FALSE;
    ++state.attaches;
    BuildTables();
  }
  return TRUE;
}

// SPDX-License-Identifier: MIT
// The end of a kernel set, included after its kernels: what every set adds to its kernels the
// same way, compiled in the set's region; the region's end and the namespace's; and the set,
// setOf<kernels>, registered for the path of its name, which the check and the shared run take.
// No #pragma once: every set includes it.
#ifndef VIGENERE_SET_REGION_OPEN
#error "a kernel set includes engine_set_begin.hpp before its kernels"
#else

template <typename kernels>
struct setOf : kernels {
  static constexpr featureSet features = probeFeatures;
  // The probe, compiled outside the region: a member function here would be compiled for the
  // set's instruction set, and run on processors without it.
  static constexpr bool (*supported)() = probe;

  // The shared run compiled for the set's instruction set, with everything it calls inlined
  // into it: the shared code between the vector steps then uses the set's instructions too
  // (popcnt, BMI) and keeps its values in registers.
  template <runMode mode, typename mask = typename kernels::mask>
  __attribute__((flatten)) static runEnd run(const unsigned char* in, size_t size,
                                             unsigned char* out, runState<mask>& state) {
    return runToEnd<setOf, mode>(in, size, out, state);
  }

  // A block's bytes with each stray one as EF BF BD, by the set's writer of a group or of a
  // block (writesStraysByGroup); gives the bytes written. Here, not in the shared run, so that
  // the group writer is inlined into it where the run is not flattened whole (clang).
  template <typename mask = typename kernels::mask,
            typename constants = typename kernels::constants>
  static size_t writeBlockStrays(const unsigned char* shifted, mask stray, unsigned char* out,
                                 const constants& k) {
    if constexpr (kernels::writesStraysByGroup) {
      return writeByGroups<kernels::writeGroup>(shifted, stray, out);
    } else {
      return kernels::writeStrays(shifted, stray, out, k);
    }
  }

  template <typename mask = typename kernels::mask>
  __attribute__((flatten)) static blockMasksOf<mask> classifyOne(
      const unsigned char* in, std::type_identity_t<mask> carryIn) {
    return classifyWith<setOf>(in, carryIn);
  }
};

#ifndef VIGENERE_SET_BASELINE
VIGENERE_REGION_END()
#endif

}  // namespace VIGENERE_SET_NAME

template <>
struct kernelSetOf<pathNamed(VIGENERE_STRING(VIGENERE_SET_NAME))> {
  using type = VIGENERE_SET_NAME::setOf<VIGENERE_SET_NAME::kernels>;
};

}  // namespace

#undef VIGENERE_SET_BASELINE
#undef VIGENERE_SET_NAME
#undef VIGENERE_SET_FEATURES
#undef VIGENERE_SET_REGION_OPEN
#endif

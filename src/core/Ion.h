#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace morvik {

enum IonStateCode : std::uint8_t { IonFlying = 0, IonLost = 1, IonSplat = 3 };

// One particle. A plain value record: groups, the store and the run loop copy it as a whole.
// The fields an ion-step reads and writes come first and fill the first two cache lines of a
// record aligned to them: a step touches two lines of the record instead of five, the flying
// ions' hot parts fit the second-level cache far longer, and the processes of a cluster run
// exchange only these bytes after each step (kStepBytes).
struct alignas(64) TIon {
    // t, x, y, z, vx, vy, vz: the integrator's vector, and written as is to the trajectory file.
    std::array<double, 7> State{};
    std::int32_t Region = 0;
    std::uint8_t IonState = IonFlying;
    std::array<double, 3> SCField{}; // V/mm, space-charge field at the ion
    double StepHint = 1e31;          // µs
    double Path = 0;                 // mm
    double AccelFactor = 0;          // Charge·1e-6/Mass
    std::int32_t CSIndex = 0;
    double Charge = 0; // C
    // What a step leaves alone.
    std::int32_t Index = 0;        // 1-based position in the store; 0 in a group's own array
    std::int32_t IndexInGroup = 0; // 1-based position inside its group
    double Mass = 0;               // kg
    double ChargeFactor = 1;       // weight in the space-charge sums
    double CrossSection = 0;       // m²
    std::int32_t Color = 0;        // 0x00BBGGRR
    std::int32_t ScreenX = 0, ScreenY = 0;
    std::array<double, 7> BirthState{};
    std::array<double, 7> BirthCopy{};

    void SetMassCharge(double massKg, double chargeC) {
        Mass = massKg;
        Charge = chargeC;
        AccelFactor = massKg != 0 ? Charge * 1e-6 / Mass : 0;
    }
    bool Flying() const { return IonState == IonFlying; }
};

static_assert(std::is_trivially_copyable_v<TIon>);
// The bytes of a record that advancing an ion may change (State, Region, IonState, SCField,
// StepHint, Path) and that a step reads; the rest is set when the ions are made.
inline constexpr std::size_t kStepBytes = 128;
static_assert(offsetof(TIon, Charge) + sizeof(double) == kStepBytes);
static_assert(sizeof(TIon::State) == 56, "the trajectory file writes the state as 56 bytes");

} // namespace morvik

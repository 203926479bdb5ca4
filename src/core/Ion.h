#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace morvik {

enum IonStateCode : std::uint8_t { IonFlying = 0, IonLost = 1, IonSplat = 3 };

// One particle. A plain value record: groups, the store and the run loop copy it as a whole.
struct TIon {
    std::int32_t Index = 0;          // 1-based position in the store; 0 in a group's own array
    std::int32_t IndexInGroup = 0;   // 1-based position inside its group
    double Mass = 0;                 // kg
    double Charge = 0;               // C
    double ChargeFactor = 1;         // weight in the space-charge sums
    std::array<double, 3> SCField{}; // V/mm, space-charge field at the ion
    double CrossSection = 0;         // m²
    std::int32_t Color = 0;          // 0x00BBGGRR
    std::array<double, 7> BirthState{};
    std::array<double, 7> BirthCopy{};
    // t, x, y, z, vx, vy, vz: the integrator's vector, and written as is to the trajectory file.
    std::array<double, 7> State{};
    std::uint8_t IonState = IonFlying;
    std::int32_t Region = 0;
    std::int32_t ScreenX = 0, ScreenY = 0;
    double AccelFactor = 0; // Charge·1e-6/Mass
    double StepHint = 1e31; // µs
    double Path = 0;        // mm
    std::int32_t CSIndex = 0;

    void SetMassCharge(double massKg, double chargeC) {
        Mass = massKg;
        Charge = chargeC;
        AccelFactor = massKg != 0 ? Charge * 1e-6 / Mass : 0;
    }
    bool Flying() const { return IonState == IonFlying; }
};

static_assert(std::is_trivially_copyable_v<TIon>);
static_assert(sizeof(TIon::State) == 56, "the trajectory file writes the state as 56 bytes");

} // namespace morvik

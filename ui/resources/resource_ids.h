// Numeric ids of the engine's resources, shared by the .rc scripts and the code.
#pragma once

#define IDI_PRODUCT 1

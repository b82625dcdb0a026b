#pragma once
// A set of named shader properties with their values in one buffer, as material property blocks
// keep them. This is the part the math code uses: array properties of vectors, looked up by name
// id, whose values callers write in place.

#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/DynamicArray.h"

enum ShaderPropertyType
{
    kShaderPropertyFloat = 0,
    kShaderPropertyVector = 1,
};

class ShaderPropertySheet
{
public:
    // Built-in name ids carry this flag (bit 31 stays clear); the rest is the built-in number.
    static constexpr int32_t kBuiltinNameFlag = 0x40000000;
    static constexpr int kMaxArraySize = 1023;

    explicit ShaderPropertySheet(const MemLabelId& label);

    // The index of the property of that name and type, adding an array of count elements when
    // there is none (capped at kMaxArraySize with a message); -1 when count is 0.
    int GetOrAddArrayProperty(int32_t nameId, ShaderPropertyType type, int count);
    // The index of the property of that name and type, or -1.
    int FindProperty(int32_t nameId, ShaderPropertyType type) const;
    // Sets a single vector property, adding it when absent.
    void SetVector(int32_t nameId, const Vector4f& value);

    int GetPropertyCount() const { return static_cast<int>(m_Names.size()); }
    int32_t GetName(int index) const { return m_Names[index]; }
    ShaderPropertyType GetType(int index) const { return static_cast<ShaderPropertyType>(m_Types[index]); }
    // Low 20 bits: byte offset of the values in the value buffer; bits 20-29: array size.
    uint32_t GetDescriptor(int index) const { return m_Descriptors[index]; }
    static uint32_t DescriptorOffset(uint32_t descriptor) { return descriptor & 0xFFFFFU; }
    static int DescriptorArraySize(uint32_t descriptor) { return static_cast<int>((descriptor >> 20) & 0x3FFU); }

    uint8_t* GetValueBuffer() { return m_Values.data(); }
    const uint8_t* GetValueBuffer() const { return m_Values.data(); }
    Vector4f* GetVectorArray(int index)
    {
        return reinterpret_cast<Vector4f*>(m_Values.data() + DescriptorOffset(m_Descriptors[index]));
    }
    const Vector4f* GetVectorArray(int index) const
    {
        return reinterpret_cast<const Vector4f*>(m_Values.data() + DescriptorOffset(m_Descriptors[index]));
    }

private:
    int AddProperty(int32_t nameId, ShaderPropertyType type, int count);

    dynamic_array<int32_t> m_Names;
    dynamic_array<int32_t> m_Types;
    dynamic_array<uint32_t> m_Descriptors;
    dynamic_array<uint8_t> m_Values;
};

// Names of the built-in vector properties the math code uses (number → text), for messages.
const char* GetBuiltinVectorPropertyName(int number);

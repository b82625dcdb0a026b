#include "Runtime/Shaders/ShaderPropertySheet.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"

const char* GetBuiltinVectorPropertyName(int number)
{
    switch (number)
    {
    case 47:
        return "morvo_ProbesOcclusion";
    case 68:
        return "morvo_SHAr";
    case 69:
        return "morvo_SHAg";
    case 70:
        return "morvo_SHAb";
    case 71:
        return "morvo_SHBr";
    case 72:
        return "morvo_SHBg";
    case 73:
        return "morvo_SHBb";
    case 74:
        return "morvo_SHC";
    default:
        return nullptr;
    }
}

ShaderPropertySheet::ShaderPropertySheet(const MemLabelId& label)
    : m_Names(label), m_Types(label), m_Descriptors(label), m_Values(label)
{
}

int ShaderPropertySheet::FindProperty(int32_t nameId, ShaderPropertyType type) const
{
    for (size_t i = 0; i < m_Names.size(); ++i)
    {
        if (m_Names[i] == nameId && m_Types[i] == type)
            return static_cast<int>(i);
    }
    return -1;
}

int ShaderPropertySheet::AddProperty(int32_t nameId, ShaderPropertyType type, int count)
{
    const size_t elementSize = type == kShaderPropertyVector ? sizeof(Vector4f) : sizeof(float);
    const size_t offset = m_Values.size();
    m_Values.resize_initialized(offset + elementSize * static_cast<size_t>(count));
    m_Names.push_back(nameId);
    m_Types.push_back(type);
    m_Descriptors.push_back(static_cast<uint32_t>(offset & 0xFFFFFU) | (static_cast<uint32_t>(count) << 20));
    return static_cast<int>(m_Names.size()) - 1;
}

int ShaderPropertySheet::GetOrAddArrayProperty(int32_t nameId, ShaderPropertyType type, int count)
{
    if (count <= 0)
        return -1;
    const int existing = FindProperty(nameId, type);
    if (existing >= 0)
        return existing;
    if (count > kMaxArraySize)
    {
        char name[32];
        const char* builtin =
            (nameId & kBuiltinNameFlag) != 0 ? GetBuiltinVectorPropertyName(nameId & ~kBuiltinNameFlag) : nullptr;
        if (builtin == nullptr)
            std::snprintf(name, sizeof(name), "%d", static_cast<int>(nameId));
        WarningStringMsg("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).",
                         builtin != nullptr ? builtin : name, count, kMaxArraySize);
        count = kMaxArraySize;
    }
    return AddProperty(nameId, type, count);
}

void ShaderPropertySheet::SetVector(int32_t nameId, const Vector4f& value)
{
    int index = FindProperty(nameId, kShaderPropertyVector);
    if (index < 0)
        index = AddProperty(nameId, kShaderPropertyVector, 1);
    std::memcpy(GetVectorArray(index), &value, sizeof(value));
}

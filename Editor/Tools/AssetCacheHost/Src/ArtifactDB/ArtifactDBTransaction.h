#pragma once
// A read or write transaction of the current artifact database. A transaction begun while the
// thread already has one nests under it and shares its LMDB transaction and result.

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/LMDBTransaction.h"
#include "Runtime/Core/Function.h"

class ArtifactDBTransaction : public LMDBTransaction
{
public:
    explicit ArtifactDBTransaction(bool isWriteTxn);
    // A top-level transaction that was not committed ends without its writes.
    ~ArtifactDBTransaction();
    ArtifactDBTransaction(const ArtifactDBTransaction&) = delete;
    ArtifactDBTransaction& operator=(const ArtifactDBTransaction&) = delete;

    bool IsNested() const { return m_Parent != nullptr; }
    bool IsWriteTransaction() const { return m_IsWriteTxn; }
    // The transaction whose LMDB transaction and sticky result every operation uses.
    LMDBTransaction& GetTopLevel() { return m_Parent != nullptr ? m_Parent->GetTopLevel() : *this; }

    // Top-level write transactions only: commits, or abandons the writes when an operation
    // failed; returns the final result.
    int Commit();

    static ArtifactDBTransaction* GetCurrent();

private:
    void End();

    ArtifactDBTransaction* m_Parent = nullptr;
    bool m_IsWriteTxn;
};

// Runs body in a write transaction and commits it. A full database map is grown and the body
// run again from the state before its first run, so only its last run's writes remain; nested
// under a write transaction it only runs the body. Returns the final LMDB result.
int ExecuteArtifactDBWriteTransaction(const core::function<void(ArtifactDBTransaction&)>& body);

/*
 * Pairs the members of a PendingMove with the keys they are stored under. The three paths go
 * through stored::PathText, the other members through their default form. A renamed key would no
 * longer match the records already written to the data folder.
 */
#include "model/PendingMove.h"

namespace dornave {

stored::Fields<PendingMove> storedFields(stored::Of<PendingMove>) {
    static constexpr stored::Field<PendingMove> fields[] = {
        stored::field<&PendingMove::originalPath, stored::PathText>("originalPath"),
        stored::field<&PendingMove::trashPath, stored::PathText>("trashPath"),
        stored::field<&PendingMove::infoPath, stored::PathText>("infoPath"),
        stored::field<&PendingMove::trashInfo>("trashInfo"),
        stored::field<&PendingMove::bytes>("bytes"),
        stored::field<&PendingMove::allocatedBytes>("allocatedBytes"),
        stored::field<&PendingMove::device>("device"),
        stored::field<&PendingMove::inode>("inode"),
        stored::field<&PendingMove::cleanup>("cleanup"),
        stored::field<&PendingMove::restoring>("restoring"),
    };
    return fields;
}

} // namespace dornave

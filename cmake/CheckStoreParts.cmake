# Fails when a part of the store (src/app/store, SOURCE_DIR) reads the whole
# store, or reads a part that does not come before it in the parts' order
# (docs/store.md, "Parts"): the ties between parts run one way, so no two
# parts ever read each other.
# A part's files are its header and every source that defines one of its
# members; a part reads another when one of its files includes that part's
# header or names it as a type (a reference, a pointer, a forward
# declaration). A part that must hear from a later one is handed a function
# or connected to its signal by the store.

# Lowest first: each part may read only the parts before it.
set(parts
    Messages
    DataFolder
    ScanSession
    Navigation
    ReviewQueue
    DuplicateSearch
    FolderBrowsing
    SavedScans
    FileLists
    Inspection
    CleanupController
    TrashFlow
    Settings
    LocalModel
    StorageMaps)

# Each part's accessor on the store, for a part that reaches it through one.
set(accessor_Messages messages)
set(accessor_DataFolder data)
set(accessor_ScanSession session)
set(accessor_Navigation navigation)
set(accessor_ReviewQueue review)
set(accessor_DuplicateSearch duplicates)
set(accessor_FolderBrowsing folders)
set(accessor_SavedScans scans)
set(accessor_FileLists lists)
set(accessor_Inspection inspection)
set(accessor_CleanupController care)
set(accessor_TrashFlow trashFlow)
set(accessor_Settings settings)
set(accessor_LocalModel localModel)
set(accessor_StorageMaps storageMaps)

file(GLOB sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp")

set(problems "")
set(count 0)
set(ties_back 0)
list(LENGTH parts part_count)
math(EXPR last "${part_count} - 1")

# The text of every file of each part, in `text_<part>`.
foreach(part IN LISTS parts)
    set(text_${part} "")
    set(files_${part} "")
    if(EXISTS "${SOURCE_DIR}/${part}.h")
        file(READ "${SOURCE_DIR}/${part}.h" text)
        string(APPEND text_${part} "${text}\n")
        list(APPEND files_${part} "${part}.h")
    endif()
    foreach(source IN LISTS sources)
        file(READ "${SOURCE_DIR}/${source}" text)
        # A definition of a member starts a line: a return type, then Part::.
        if(text MATCHES "(^|\n)([^ \n(/#][^\n(]*[ *&>])?${part}::~?[A-Za-z_]+\\(")
            string(APPEND text_${part} "${text}\n")
            list(APPEND files_${part} "${source}")
        endif()
    endforeach()
endforeach()

# Whether `text` reads `other`: its header, its name as a type, or its
# accessor on a store.
function(reads text other out)
    set(found FALSE)
    if(text MATCHES "#include \"store/${other}\\.h\""
       OR text MATCHES "(^|[^A-Za-z_:])(class|struct) ${other};"
       OR text MATCHES "(^|[^A-Za-z_:>])${other} *[&*]"
       OR (DEFINED accessor_${other} AND text MATCHES "store_?(\\.|->)${accessor_${other}}\\(\\)"))
        set(found TRUE)
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

foreach(index RANGE ${last})
    list(GET parts ${index} part)
    string(JOIN ", " where ${files_${part}})
    reads("${text_${part}}" AppStore whole)
    if(whole)
        math(EXPR count "${count} + 1")
        string(APPEND problems "\n  ${part} (${where}) reads the whole AppStore")
    endif()
    foreach(other_index RANGE ${last})
        if(other_index EQUAL index)
            continue()
        endif()
        list(GET parts ${other_index} other)
        reads("${text_${part}}" ${other} uses)
        if(uses AND other_index GREATER index)
            math(EXPR count "${count} + 1")
            string(APPEND problems "\n  ${part} (${where}) reads ${other}, which comes after it")
            reads("${text_${other}}" ${part} back)
            if(back)
                math(EXPR ties_back "${ties_back} + 1")
                string(APPEND problems " and reads it back")
            endif()
        endif()
    endforeach()
endforeach()

if(count GREATER 0)
    message(FATAL_ERROR
        "Ties between the store's parts against their order (docs/store.md, Parts): "
        "${count}, of which ties back: ${ties_back}${problems}")
endif()

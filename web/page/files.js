// The files the user hands the page: picked, or dropped as files or folders. Each becomes
// { file, name }, `name` being its path below what was dropped ("walk/01.bmp"), which the
// archive and the folder the set is saved to keep.

// What a drop holds, folders walked through: every file dropped on its own (whatever its
// name, so that a wrong one is told of), and the files of the dropped folders whose names end
// in one of `extensions` (the table of formats' own), in name order within each folder.
export async function droppedFiles(dataTransfer, extensions) {
    const entries = [...(dataTransfer?.items ?? [])]
        .filter((item) => item.kind === 'file')
        .map((item) => ({ entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile() }));
    if (entries.length === 0)
        return [...(dataTransfer?.files ?? [])].map((file) => ({ file, name: file.name }));
    const found = [];
    for (const { entry, file } of entries) {
        if (entry?.isDirectory)
            found.push(...(await folderFiles(entry, entry.name + '/', extensions)));
        else if (file)
            found.push({ file, name: file.name });
    }
    return found;
}

// The picture files in a dropped folder and the folders in it (FileSystemDirectoryEntry).
export async function folderFiles(folder, prefix, extensions) {
    const children = await allEntries(folder.createReader());
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const found = [];
    for (const child of children) {
        if (child.isDirectory) {
            found.push(...(await folderFiles(child, prefix + child.name + '/', extensions)));
        } else if (isPictureName(child.name, extensions)) {
            const file = await new Promise((resolve, reject) => child.file(resolve, reject));
            found.push({ file, name: prefix + child.name });
        }
    }
    return found;
}

// A folder reader gives its entries a batch at a time, and an empty batch at the end.
async function allEntries(reader) {
    const entries = [];
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0)
            return entries;
        entries.push(...batch);
    }
}

export function isPictureName(name, extensions) {
    const lower = name.toLowerCase();
    return extensions.some((extension) => lower.endsWith(extension.toLowerCase()));
}

// Files chosen in the file picker: a folder's, where the picker chose one, keep their path.
export function pickedFiles(fileList) {
    return [...fileList].map((file) => ({ file, name: file.webkitRelativePath || file.name }));
}

// The same name twice in one set (two drops of folders with the same name, say) would be one
// entry of the archive written over another: the later ones get " (2)", " (3)" before their
// extension.
export function distinctNames(files) {
    const taken = new Set();
    return files.map(({ file, name }) => {
        let unique = name;
        const dot = name.lastIndexOf('.') > name.lastIndexOf('/') ? name.lastIndexOf('.') : name.length;
        for (let n = 2; taken.has(unique.toLowerCase()); ++n)
            unique = `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
        taken.add(unique.toLowerCase());
        return { file, name: unique };
    });
}

// The format (an entry of the module's table) whose extension `name` has, in any case, or null.
// The extension is what follows the file name's last dot, where that is not its first character.
export function formatOfName(name, formats) {
    const leaf = name.slice(name.lastIndexOf('/') + 1);
    const dot = leaf.lastIndexOf('.');
    if (dot <= 0)
        return null;
    const extension = leaf.slice(dot).toLowerCase();
    return formats.find((format) => format.extensions.some((known) => known.toLowerCase() === extension)) ?? null;
}

// The name a file written in `format` (a table entry) gets, as the batch tool names the files
// it writes with the key transparent: a name of that format stays, another format's extension
// gives way to the format's first, and a name of no format known gets that added.
export function nameInFormat(name, format, formats) {
    const own = formatOfName(name, formats);
    if (own?.key === format.key)
        return name;
    return (own ? name.slice(0, name.lastIndexOf('.')) : name) + format.extensions[0];
}

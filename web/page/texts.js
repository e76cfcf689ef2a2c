// The page's words: Russian, as the desktop program speaks, for a Russian browser, and English
// for every other. The captions the two programs share are the desktop program's own.

const russian = {
    title: 'Halotrim — очистка каймы вокруг спрайтов',
    privacy: 'Файлы не покидают этот компьютер: картинка читается, очищается и сохраняется прямо в браузере, '
        + 'а страница не обращается ни к каким адресам, кроме своих собственных файлов.',
    open: 'Открыть',
    save: 'Сохранить как...',
    zoom: 'Масштаб',
    key: 'Значение',
    deviation: 'Отклонение',
    keyColour: 'Цвет ключа',
    clean: 'Изменить',
    maskOff: 'Маска(выкл)',
    maskOn: 'Маска(вкл)',
    fringeOff: 'Кайма(выкл)',
    fringeOn: 'Кайма(вкл)',
    auto: 'Авто',
    // `format`: the name of the format files with a transparent key are written in.
    transparent: (format) => `Прозрачный фон (${format})`,
    dropHint: 'Перетащите сюда файлы BMP или PNG или папку с ними, или нажмите «Открыть».',
    clickHint: 'Щелчок по пикселю делает его цвет цветом ключа.',
    facts: (name, facts, format) => `${name}: ${facts.width} × ${facts.height}, ${facts.bits} бит, ${format}`,
    replaced: (count) => `Заменено пикселей: ${count}`,
    // The pixels "Изменить" would replace now, as the fringe view shows them.
    fringeCount: (count) => `Кайма: ${count} пикс.`,
    // "Авто" finds no colour on at least half of the border: the commonest, on `pixels` of its
    // `total` pixels, as the batch tool words it.
    noBorderKey: (colour, pixels, total, count) => `Авто: ни один цвет не занимает и половины края картинки `
        + `(чаще других — ${colour}: ${pixels} из ${total} ${count % 10 === 1 && count % 100 !== 11 ? 'пикселя' : 'пикселей'} `
        + 'края); ключ не изменён',
    emptyBorder: 'Авто: у пустой картинки нет края; ключ не изменён',
    unchangedSave: 'Ни один пиксель не изменился: сохраняется исходный файл.',
    stages: {
        reading: 'Чтение файла',
        decoding: 'Распаковка картинки',
        cleaning: 'Очистка',
        encoding: 'Запись файла',
        saving: 'Сохранение файла',
        loading: 'Загрузка модуля',
        cleaningFiles: 'Очистка файлов',
        savingFiles: 'Запись файлов',
    },
    cannotOpen: (name) => `Не удалось открыть файл «${name}»`,
    cannotClean: (name) => `Не удалось очистить картинку из файла «${name}»`,
    cannotShow: (name) => `Не удалось показать картинку из файла «${name}»`,
    cannotSave: (name) => `Не удалось сохранить файл «${name}»`,
    cannotStart: 'Не удалось загрузить модуль обработки картинок',
    // Keyed by the module's failure kinds (FormatFailure in fileio/format_error.h).
    failures: {
        'cut-off': 'файл обрывается раньше, чем кончается картинка',
        corrupt: 'файл повреждён или это не картинка BMP или PNG',
        unsupported: 'такой вид файла не поддерживается',
        'too-large': 'картинка слишком велика',
        'out-of-memory': 'недостаточно памяти',
        cancelled: 'работа прервана',
        other: 'ошибка',
    },
    // The reason as the module gives it, in English, under the Russian wording.
    detail: 'Подробности',
    // Many files at once.
    saveFolder: 'Сохранить в папку...',
    filesCaption: 'Файлы',
    fileStates: {
        waiting: 'ждёт',
        cleaned: (count) => `очищен, заменено пикселей: ${count}`,
        unchanged: 'без изменений',
        failed: (reason) => `ошибка: ${reason}`,
        notSaved: (reason) => `не сохранён: ${reason}`,
    },
    summary: (counts) => `Файлов: ${counts.total}; очищено: ${counts.cleaned}, без изменений: ${counts.unchanged}, `
        + `с ошибкой: ${counts.failed}, ждут: ${counts.waiting}`,
    fileProgress: (done, total) => `${done} из ${total}`,
    zipName: 'halotrim.zip',
    savedZip: (count) => `В архив записано файлов: ${count}`,
    savedFolder: (count, folder) => `В папку «${folder}» записано файлов: ${count}`,
    replaceQuestion: (count, names) => `В папке уже есть файлы с такими именами (${count}): ${names}. Заменить их все?`,
    notReplaced: 'Ничего не записано: файлы в папке остались как были.',
    queued: (count) => `Файлов ждёт открытия: ${count}; они откроются, когда закончится текущая работа.`,
    noPictures: 'Среди перетащенного нет файлов BMP или PNG.',
    undone: 'Последняя очистка отменена.',
    nothingToUndo: 'Отменять нечего.',
    // What the key and the deviation are.
    keyHelp: 'Значение — цвет фона вокруг спрайтов (цвет ключа). Щелчок по пикселю картинки делает его цвет '
        + 'цветом ключа; «Авто» берёт цвет, который занимает не меньше половины края картинки.',
    fringeHelp: 'Кайма — пиксели, которые «Изменить» заменит при нынешних значении и отклонении: они выделены ярким '
        + 'цветом, пиксели цвета ключа — чёрным, а рядом сказано, сколько их.',
    transparentHelp: (format) => `«Прозрачный фон (${format})» сохраняет файл в формате ${format}, в котором пиксели `
        + 'цвета ключа последней очистки прозрачны.',
    deviationHelp: 'Отклонение — насколько канал пикселя может отличаться от ключа: пиксель, у которого каждый '
        + 'канал отличается от ключа меньше, чем на отклонение, становится цветом ключа. 0 не захватывает ничего.',
    // Warnings beside the count.
    warnings: {
        nearest: (key, entry, colour) => `в палитре нет цвета ключа ${key}: пиксели в окне получили цвет `
            + `записи ${entry} (${colour})`,
        transparency: (count) => `пикселей, у которых изменилась видимая прозрачность (по блоку tRNS): ${count}`,
        zeroDeviation: (channels) => `отклонение 0 в канале ${channels}: окно строгое и не захватывает ни одного `
            + 'пикселя',
        aboveMaximum: (field) => `${field}: значение больше 255 взято как 255`,
        belowMinimum: (field) => `${field}: значение меньше 0 взято как 0`,
    },
    keyField: (channel) => `Значение ${channel}`,
    deviationField: (channel) => `Отклонение ${channel}`,
};

const english = {
    title: 'Halotrim — clean the fringe around sprites',
    privacy: 'Your files never leave this computer: the picture is read, cleaned and saved in the browser itself, '
        + 'and the page requests nothing but its own files.',
    open: 'Open',
    save: 'Save as...',
    zoom: 'Zoom',
    key: 'Key',
    deviation: 'Deviation',
    keyColour: 'Key colour',
    clean: 'Clean',
    maskOff: 'Mask (off)',
    maskOn: 'Mask (on)',
    fringeOff: 'Fringe (off)',
    fringeOn: 'Fringe (on)',
    auto: 'Auto',
    transparent: (format) => `Transparent background (${format})`,
    dropHint: 'Drop BMP or PNG files or a folder of them here, or choose Open.',
    clickHint: 'A click on a pixel makes its colour the key.',
    facts: (name, facts, format) => `${name}: ${facts.width} × ${facts.height}, ${facts.bits}-bit ${format}`,
    replaced: (count) => `Pixels replaced: ${count}`,
    fringeCount: (count, value) => `Fringe: ${count} ${value === 1 ? 'pixel' : 'pixels'}`,
    noBorderKey: (colour, pixels, total) => `Auto: no colour fills at least half of the border (the commonest, `
        + `${colour}, is on ${pixels} of its ${total} pixels); the key stays as it was`,
    emptyBorder: 'Auto: an empty picture has no border; the key stays as it was',
    unchangedSave: 'No pixel changed: the file is saved as it was read.',
    stages: {
        reading: 'Reading the file',
        decoding: 'Unpacking the picture',
        cleaning: 'Cleaning',
        encoding: 'Writing the file',
        saving: 'Saving the file',
        loading: 'Loading the module',
        cleaningFiles: 'Cleaning the files',
        savingFiles: 'Writing the files',
    },
    cannotOpen: (name) => `Cannot open “${name}”`,
    cannotClean: (name) => `Cannot clean the picture of “${name}”`,
    cannotShow: (name) => `Cannot show the picture of “${name}”`,
    cannotSave: (name) => `Cannot save “${name}”`,
    cannotStart: 'Cannot load the picture module',
    failures: {
        'cut-off': 'the file ends before the picture does',
        corrupt: 'the file is damaged, or it is not a BMP or PNG picture',
        unsupported: 'this kind of file is not supported',
        'too-large': 'the picture is too large',
        'out-of-memory': 'not enough memory',
        cancelled: 'the work was stopped',
        other: 'an error occurred',
    },
    detail: 'Details',
    saveFolder: 'Save to folder...',
    filesCaption: 'Files',
    fileStates: {
        waiting: 'waiting',
        cleaned: (count) => `cleaned, pixels replaced: ${count}`,
        unchanged: 'unchanged',
        failed: (reason) => `failed: ${reason}`,
        notSaved: (reason) => `not saved: ${reason}`,
    },
    summary: (counts) => `Files: ${counts.total}; cleaned: ${counts.cleaned}, unchanged: ${counts.unchanged}, `
        + `failed: ${counts.failed}, waiting: ${counts.waiting}`,
    fileProgress: (done, total) => `${done} of ${total}`,
    zipName: 'halotrim.zip',
    savedZip: (count) => `Files written to the archive: ${count}`,
    savedFolder: (count, folder) => `Files written to the folder “${folder}”: ${count}`,
    replaceQuestion: (count, names) => `The folder already has files of these names (${count}): ${names}. `
        + 'Replace them all?',
    notReplaced: 'Nothing was written: the files in the folder stay as they were.',
    queued: (count) => `Files waiting to be opened: ${count}; they open once the work under way is done.`,
    noPictures: 'Nothing dropped is a BMP or PNG file.',
    undone: 'The last clean was undone.',
    nothingToUndo: 'There is nothing to undo.',
    keyHelp: 'Key: the background colour around the sprites. A click on a pixel of the picture makes its colour '
        + 'the key; Auto takes the colour on at least half of the picture\'s border.',
    fringeHelp: 'Fringe: the pixels Clean would replace with the key and deviation as they are, shown in a colour '
        + 'that stands out, with the key\'s pixels black, and how many they are.',
    transparentHelp: (format) => `Transparent background (${format}): the file is saved as a ${format} file in which `
        + 'the pixels of the last clean\'s key are transparent.',
    deviationHelp: 'Deviation: how far each channel of a pixel may be from the key. A pixel whose every channel is '
        + 'nearer to the key than the deviation takes the key colour. 0 matches nothing.',
    warnings: {
        nearest: (key, entry, colour) => `the palette has no entry for the key ${key}: the pixels in the window were `
            + `set to entry ${entry} (${colour})`,
        transparency: (count) => `pixels that changed how transparent they look (the file's tRNS): ${count}`,
        zeroDeviation: (channels) => `the deviation is 0 for ${channels}: the window is strict, so it matches `
            + 'nothing',
        aboveMaximum: (field) => `${field}: a value above 255 is used as 255`,
        belowMinimum: (field) => `${field}: a value below 0 is used as 0`,
    },
    keyField: (channel) => `Key ${channel}`,
    deviationField: (channel) => `Deviation ${channel}`,
};

// Russian for a browser that prefers Russian to English, as the desktop program speaks; English
// for every other.
export function pageLanguage(languages) {
    for (const language of languages ?? []) {
        const primary = language.toLowerCase().split('-')[0];
        if (primary === 'ru' || primary === 'en')
            return primary;
    }
    return 'en';
}

export function textsFor(language) {
    return language === 'en' ? english : russian;
}

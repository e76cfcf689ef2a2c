// The page's words: Russian, as the desktop program speaks, and English for a browser that
// prefers it. The captions the two programs share are the desktop program's own.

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
    dropHint: 'Перетащите сюда файл BMP или PNG или нажмите «Открыть».',
    clickHint: 'Щелчок по пикселю делает его цвет цветом ключа.',
    facts: (name, facts, format) => `${name}: ${facts.width} × ${facts.height}, ${facts.bits} бит, ${format}`,
    replaced: (count) => `Заменено пикселей: ${count}`,
    unchangedSave: 'Ни один пиксель не изменился: сохраняется исходный файл.',
    stages: {
        reading: 'Чтение файла',
        decoding: 'Распаковка картинки',
        cleaning: 'Очистка',
        encoding: 'Запись файла',
        saving: 'Сохранение файла',
        loading: 'Загрузка модуля',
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
    dropHint: 'Drop a BMP or PNG file here, or choose Open.',
    clickHint: 'A click on a pixel makes its colour the key.',
    facts: (name, facts, format) => `${name}: ${facts.width} × ${facts.height}, ${facts.bits}-bit ${format}`,
    replaced: (count) => `Pixels replaced: ${count}`,
    unchangedSave: 'No pixel changed: the file is saved as it was read.',
    stages: {
        reading: 'Reading the file',
        decoding: 'Unpacking the picture',
        cleaning: 'Cleaning',
        encoding: 'Writing the file',
        saving: 'Saving the file',
        loading: 'Loading the module',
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
};

// English when the browser prefers English to Russian; Russian otherwise, as the desktop
// program is.
export function pageLanguage(languages) {
    for (const language of languages ?? []) {
        const primary = language.toLowerCase().split('-')[0];
        if (primary === 'ru')
            return 'ru';
        if (primary === 'en')
            return 'en';
    }
    return 'ru';
}

export function textsFor(language) {
    return language === 'en' ? english : russian;
}

// Notifications: the toast region and the messages every feature shows as toasts.
export const toast = {
  ko: {
    region: '알림',
    dismiss: '알림 닫기',
    project: {
      discardTitle: '변경 사항 버리기',
      discardBody: '저장하지 않은 변경 사항이 있습니다. 버리고 계속할까요?',
      discardConfirm: '버리기',
      discardCancel: '취소',
      nameRequired: '이름을 입력하세요.',
      namePathTraversal: '이름에 `/`, `\\`, `..`를 넣거나 점(.)으로 시작할 수 없습니다.',
      codeNameDuplicate: '같은 이름의 코드가 이미 있습니다: `{{name}}`',
      ladderNameInvalid: 'C 식별자 규칙: 영문자/밑줄로 시작하고 영문자/숫자/밑줄만 쓸 수 있습니다.',
      ladderNameDuplicate: '같은 이름의 래더가 이미 있습니다: `{{name}}`',
      noFileNameFromPath: "경로 '{{path}}'에서 파일 이름을 얻을 수 없습니다.",
      mainNameUnsuitable: "파일 이름 '{{stem}}'은(는) main 이름으로 쓸 수 없습니다(점으로 시작하거나 경로 구분자가 있음).",
      mainSyncCollision: "같은 이름의 코드가 이미 있어 main을 '{{stem}}'(으)로 맞출 수 없습니다. 먼저 '{{stem}}' 코드의 이름을 바꾸세요.",
      codeIndexOutOfRange: '코드 번호가 범위를 벗어났습니다.',
      ladderIndexOutOfRange: '래더 번호가 범위를 벗어났습니다.',
      mainCannotDelete: '코드 0(main)은 삭제할 수 없습니다.',
      lastCodeCannotDelete: '마지막 코드는 삭제할 수 없습니다.',
      mainCannotRename: '코드 0(main)은 파일 이름과 같아야 하므로 이름을 바꿀 수 없습니다.',
      mainCannotMove: '코드 0(main)은 옮길 수 없습니다.',
      embedSizeNotice: '포함된 라이브러리가 큽니다({{mb}}MB) — .vk2 파일이 커집니다.',
      embedCollectFailed: '배포 라이브러리를 모으지 못했습니다 — 이전 내용으로 저장합니다: {{error}}',
      embedInstall: '프로젝트 라이브러리 설치 중: {{names}} — 자동 완성을 갱신합니다(잠시 후 적용)',
      embedInstallFailed: '프로젝트 라이브러리를 설치하지 못했습니다: {{error}}',
      embedInstallSomeFailed: '프로젝트 라이브러리를 설치하지 못했습니다: {{names}}',
      savePermissionDenied:
        "Windows 보안의 '제어된 폴더 액세스'가 이 폴더(예: 문서)에 쓰기를 막고 있을 수 있습니다. 다른 폴더에 저장하거나, Windows 보안 > 랜섬웨어 방지에서 VELKA Studio 2를 허용된 앱으로 추가하세요.",
      replaceTitle: '다른 이름으로 저장 확인',
      replaceBody: "'{{name}}'이(가) 이미 있습니다. 바꾸시겠습니까?",
      replaceConfirm: '바꾸기',
      replaceCancel: '취소',
    },
    library: {
      installFailed: '설치 실패: {{name}}',
      uninstallFailed: '제거 실패: {{name}}',
      syncFailed: '드롭 폴더 동기화 실패: {{error}}',
      conflictSkipped: '이름이 겹쳐 건너뛰었습니다(가져온 설치본 보호): {{names}}',
      refreshNotice: '라이브러리를 새로 고치는 중 — 자동 완성을 갱신합니다(웜 약 3초, 콜드 최대 약 1분)',
      overwriteTitle: '라이브러리 덮어쓰기',
      overwriteBody: "라이브러리 '{{name}}'이(가) 이미 있습니다. 덮어쓸까요?",
      overwriteConfirm: '덮어쓰기',
      importFailedLog: '가져오기 실패: {{log}}',
      importDone: '라이브러리 가져오기 완료: {{name}} — 자동 완성을 갱신합니다(잠시 후 적용)',
      importFailed: '가져오기 실패',
    },
    monitor: {
      reconnectFailedState: '자동 재연결 5회 실패 — 직접 다시 연결해야 합니다',
      reconnectFailedToast: '시리얼 자동 재연결이 5회 실패했습니다. 보드 연결을 확인하고 [연결]을 다시 누르세요.',
      connectFailed: '시리얼 연결 실패: {{message}}',
      sendHexInvalid: "전송 실패: 잘못된 HEX 입력입니다(예: 'AB CD 01' 또는 'ABCD01')",
      sendFailed: '전송 실패: {{message}}',
      serialConflictTitle: '{{port}}이(가) 이미 사용 중입니다',
      serialConflictBody: 'Arduino 코드에서 이미 {{port}}을(를) 사용합니다. 함께 쓰면 래더 모니터링이 제대로 동작하지 않을 수 있습니다.',
      serialConflictOk: '확인',
      serialConflictCancel: '취소',
      uploadCommConflictTitle: '{{port}}이(가) 이미 사용 중입니다',
      uploadCommConflictBody:
        '래더 모니터링과 통신 설정이 모두 {{port}}을(를) 사용합니다(프로토콜: {{protocol}}). 이대로 업로드하면 모니터링 값이 보이지 않거나 통신이 끊길 수 있습니다. 환경 설정 → 래더 설정 → 모니터링 포트에서 다른 포트를 고르거나, 실행 → 통신에서 {{port}} 채널의 프로토콜을 없음으로 바꾸세요. 그래도 업로드할까요?',
      uploadCodeCommConflictBody:
        '래더 모니터링과 Arduino 코드가 모두 {{port}}을(를) 사용합니다(코드의 {{func}} 호출). 이대로 업로드하면 모니터링 값이 보이지 않거나 통신이 끊길 수 있습니다. 환경 설정 → 래더 설정 → 모니터링 포트에서 다른 포트를 고르거나, 코드에서 {{func}}에 다른 포트를 넘기세요. 그래도 업로드할까요?',
      uploadCodeUsageConflictBody:
        '래더 모니터링은 {{port}}을(를) 전부 차지합니다. Arduino 코드도 {{port}}을(를) 사용하므로 두 통신이 섞일 수 있습니다 — 모니터링 값이 보이지 않거나 코드가 제대로 동작하지 않을 수 있습니다. 환경 설정 → 래더 설정 → 모니터링 포트에서 다른 포트를 고르거나, 코드에서 다른 포트를 사용하세요. 그래도 업로드할까요?',
      uploadCommConflictUpload: '업로드',
      uploadCommConflictCancel: '취소',
    },
    upload: {
      selectPortFirst: '먼저 포트를 선택하세요(상태 표시줄 오른쪽의 ▾를 누르세요). 포트 없이는 업로드할 수 없습니다.',
      monitoringOffAfterReset:
        '모니터링을 껐습니다: 프로그램 초기화 후에는 보드에 모니터링 기능이 없습니다. 모니터링을 다시 켜면 먼저 업로드를 요청합니다.',
    },
    liveMonitor: {
      selectPortFirst: '먼저 포트를 선택하세요(상태 표시줄 오른쪽의 ▾를 누르세요). 모니터링을 시작할 수 없습니다.',
    },
    lsp: {
      crashGiveUp:
        '코드 분석 서버가 계속 멈춰 자동 복구를 중단했습니다. 라이브러리 패널의 [새로 고침]으로 직접 다시 시작할 수 있습니다.',
    },
    pinMap: {
      noProject: '열린 프로젝트가 없어 핀 맵을 편집할 수 없습니다.',
      loadFailed: '핀 맵을 불러오지 못했습니다: {{message}}',
      saved: '핀 맵을 저장했습니다.',
    },
    ladder: {
      insertCellFull: '더 밀 수 없습니다 — 맨 오른쪽 열이 차 있습니다.',
      clipboardVersionTooNew:
        '클립보드의 래더 복사본은 더 새 버전에서 만든 것이라 붙여 넣을 수 없습니다. VELKA Studio 2를 최신 버전으로 업데이트한 뒤 다시 시도하세요.',
      clipboardCorrupt: '클립보드의 래더 복사본이 손상되어 붙여 넣을 수 없습니다. 원본에서 다시 복사하세요.',
      slotPasteNoRange:
        '이 함수 박스는 인수 위치를 알려 주지 않아 값을 붙여 넣을 수 없습니다. Enter를 눌러 박스를 열고 직접 편집하세요.',
      slotPasteFirstLineOnly: '클립보드에 여러 줄이 있어 첫 줄만 인수에 붙여 넣었습니다.',
      boxPasteNoRoom:
        '함수 박스를 놓을 자리가 부족합니다 — 커서부터 {{cols}}열이 필요합니다. 더 왼쪽이나 빈 행에 붙여 넣으세요.',
    },
    createUploader: {
      done: '업로더를 만들었습니다: {{name}}',
      openFolder: '폴더 열기',
      openFolderFailed: '폴더를 열 수 없습니다: {{path}}',
      busy: '다른 작업이 실행 중입니다. 끝난 뒤 다시 시도하세요.',
      inUse: '{{path}}을(를) 덮어쓸 수 없습니다. 그 업로더가 실행 중이면 닫고 다시 시도하세요.',
    },
  },
  en: {
    region: 'Notifications',
    dismiss: 'Dismiss notification',
    project: {
      discardTitle: 'Discard changes',
      discardBody: 'You have unsaved changes. Discard them and continue?',
      discardConfirm: 'Discard',
      discardCancel: 'Cancel',
      nameRequired: 'Enter a name.',
      namePathTraversal: 'The name cannot contain `/`, `\\`, `..`, or start with a dot (.).',
      codeNameDuplicate: 'A code with the same name already exists: `{{name}}`',
      ladderNameInvalid: 'C identifier rule: start with a letter/underscore, then letters/digits/underscores only.',
      ladderNameDuplicate: 'A ladder with the same name already exists: `{{name}}`',
      noFileNameFromPath: "Cannot extract a file name from path '{{path}}'.",
      mainNameUnsuitable:
        "File name '{{stem}}' is not suitable as the main name (starts with a dot or contains a path separator).",
      mainSyncCollision:
        "A code with the same name already exists, so main cannot be synced to '{{stem}}'. Rename the '{{stem}}' code first.",
      codeIndexOutOfRange: 'Code index is out of range.',
      ladderIndexOutOfRange: 'Ladder index is out of range.',
      mainCannotDelete: 'Code 0 (main) cannot be deleted.',
      lastCodeCannotDelete: 'The last code cannot be deleted.',
      mainCannotRename: 'Code 0 (main) must match the file name, so it cannot be renamed.',
      mainCannotMove: 'Code 0 (main) cannot be moved.',
      embedSizeNotice: 'Embedded libraries are large ({{mb}}MB) — the .vk2 file will be large.',
      embedCollectFailed: 'Failed to collect deploy libraries — saving with previous contents: {{error}}',
      embedInstall: 'Installing project libraries: {{names}} — updating autocomplete (applied shortly)',
      embedInstallFailed: 'Failed to install project libraries: {{error}}',
      embedInstallSomeFailed: 'Failed to install project libraries: {{names}}',
      savePermissionDenied:
        "Windows Security's 'Controlled folder access' may be blocking writes to this folder (e.g. Documents). Save to a different folder, or add VELKA Studio 2 as an allowed app under Windows Security > Ransomware protection.",
      replaceTitle: 'Confirm Save As',
      replaceBody: "'{{name}}' already exists. Do you want to replace it?",
      replaceConfirm: 'Replace',
      replaceCancel: 'Cancel',
    },
    library: {
      installFailed: 'Install failed: {{name}}',
      uninstallFailed: 'Uninstall failed: {{name}}',
      syncFailed: 'Drop folder sync failed: {{error}}',
      conflictSkipped: 'Skipped due to name conflict (protecting imported installs): {{names}}',
      refreshNotice: 'Refreshing libraries — updating autocomplete (warm ~3s, cold up to ~1 min)',
      overwriteTitle: 'Overwrite library',
      overwriteBody: "Library '{{name}}' already exists. Overwrite it?",
      overwriteConfirm: 'Overwrite',
      importFailedLog: 'Import failed: {{log}}',
      importDone: 'Library import complete: {{name}} — updating autocomplete (applied shortly)',
      importFailed: 'Import failed',
    },
    monitor: {
      reconnectFailedState: 'Auto-reconnect failed 5 times — manual reconnect required',
      reconnectFailedToast: 'Serial auto-reconnect failed 5 times. Check the board connection and press [Connect] again.',
      connectFailed: 'Serial connect failed: {{message}}',
      sendHexInvalid: "Send failed: invalid hex input (e.g. 'AB CD 01' or 'ABCD01')",
      sendFailed: 'Send failed: {{message}}',
      serialConflictTitle: '{{port}} already in use',
      serialConflictBody: 'Your Arduino code already uses {{port}}. Using it for both may cause ladder monitoring to malfunction.',
      serialConflictOk: 'OK',
      serialConflictCancel: 'Cancel',
      uploadCommConflictTitle: '{{port}} already in use',
      uploadCommConflictBody:
        'Ladder monitoring and the communication settings both use {{port}} (protocol: {{protocol}}). If you upload as is, monitoring values may not appear or communication may drop. Choose a different port in Preferences → Ladder Settings → Monitoring port, or set the {{port}} channel protocol to None in Run → Communication. Upload anyway?',
      uploadCodeCommConflictBody:
        'Ladder monitoring and your Arduino code both use {{port}} (the {{func}} call in your code). If you upload as is, monitoring values may not appear or communication may drop. Choose a different port in Preferences → Ladder Settings → Monitoring port, or pass a different port to {{func}} in your code. Upload anyway?',
      uploadCodeUsageConflictBody:
        'Ladder monitoring takes over {{port}} entirely. Your Arduino code also uses {{port}}, so the two traffic streams can mix — monitoring values may not appear, or your code may stop working correctly. Choose a different port in Preferences → Ladder Settings → Monitoring port, or use a different port in your code. Upload anyway?',
      uploadCommConflictUpload: 'Upload',
      uploadCommConflictCancel: 'Cancel',
    },
    upload: {
      selectPortFirst: 'Select a port first (click the ▾ on the right of the status bar). You cannot upload without a port.',
      monitoringOffAfterReset:
        'Monitoring was turned off: after the program reset, the board no longer has a monitoring function. Turning monitoring on again will first ask you to upload.',
    },
    liveMonitor: {
      selectPortFirst: 'Select a port first (click the ▾ on the right of the status bar). Monitoring cannot start.',
    },
    lsp: {
      crashGiveUp:
        'The code analysis server stopped repeatedly, so automatic recovery has been halted. You can restart it manually with [Refresh] in the library panel.',
    },
    pinMap: {
      noProject: 'No project is open; cannot edit the pin map.',
      loadFailed: 'Failed to load the pin map: {{message}}',
      saved: 'Pin map saved.',
    },
    ladder: {
      insertCellFull: 'Cannot shift further — the rightmost column is full.',
      clipboardVersionTooNew:
        'The ladder copy on the clipboard comes from a newer version and cannot be pasted. Update VELKA Studio 2 to the latest version and try again.',
      clipboardCorrupt: 'The ladder copy on the clipboard is damaged and cannot be pasted. Copy it again from the original.',
      slotPasteNoRange:
        'This function box does not expose its argument positions, so a value cannot be pasted into it. Press Enter to open the box and edit it directly.',
      slotPasteFirstLineOnly: 'The clipboard held several lines, so only the first line was pasted into the argument.',
      boxPasteNoRoom:
        'There is not enough room for the function box — it needs {{cols}} columns starting at the cursor. Paste it further left or on an empty row.',
    },
    createUploader: {
      done: 'Uploader created: {{name}}',
      openFolder: 'Open folder',
      openFolderFailed: 'Could not open the folder: {{path}}',
      busy: 'Another task is running. Try again when it finishes.',
      inUse: 'Cannot overwrite {{path}}. If that uploader is running, close it and try again.',
    },
  },
  ja: {
    region: '通知',
    dismiss: '通知を閉じる',
    project: {
      discardTitle: '変更を破棄',
      discardBody: '保存されていない変更があります。破棄して続行しますか?',
      discardConfirm: '破棄',
      discardCancel: 'キャンセル',
      nameRequired: '名前を入力してください。',
      namePathTraversal: '名前に `/`、`\\`、`..` を含めたり、ドット(.)で始めたりすることはできません。',
      codeNameDuplicate: '同じ名前のコードが既にあります: `{{name}}`',
      ladderNameInvalid: 'C 識別子の規則: 英字/アンダースコアで始め、英字/数字/アンダースコアのみ使えます。',
      ladderNameDuplicate: '同じ名前のラダーが既にあります: `{{name}}`',
      noFileNameFromPath: "パス '{{path}}' からファイル名を取得できません。",
      mainNameUnsuitable: "ファイル名 '{{stem}}' は main の名前に使えません(ドットで始まるか、パス区切り文字を含みます)。",
      mainSyncCollision:
        "同じ名前のコードが既にあるため、main を '{{stem}}' に合わせられません。先に '{{stem}}' コードの名前を変更してください。",
      codeIndexOutOfRange: 'コード番号が範囲外です。',
      ladderIndexOutOfRange: 'ラダー番号が範囲外です。',
      mainCannotDelete: 'コード 0 (main) は削除できません。',
      lastCodeCannotDelete: '最後のコードは削除できません。',
      mainCannotRename: 'コード 0 (main) はファイル名と一致する必要があるため、名前を変更できません。',
      mainCannotMove: 'コード 0 (main) は移動できません。',
      embedSizeNotice: '埋め込みライブラリが大きいです ({{mb}}MB) — .vk2 ファイルが大きくなります。',
      embedCollectFailed: '配布ライブラリを収集できませんでした — 以前の内容で保存します: {{error}}',
      embedInstall: 'プロジェクトのライブラリをインストール中: {{names}} — 自動補完を更新します(まもなく反映)',
      embedInstallFailed: 'プロジェクトのライブラリをインストールできませんでした: {{error}}',
      embedInstallSomeFailed: 'プロジェクトのライブラリをインストールできませんでした: {{names}}',
      savePermissionDenied:
        "Windows セキュリティの「コントロールされたフォルダーアクセス」がこのフォルダー(例: ドキュメント)への書き込みをブロックしている可能性があります。別のフォルダーに保存するか、Windows セキュリティ > ランサムウェア防止で VELKA Studio 2 を許可されたアプリに追加してください。",
      replaceTitle: '名前を付けて保存の確認',
      replaceBody: "'{{name}}' は既に存在します。置き換えますか?",
      replaceConfirm: '置き換え',
      replaceCancel: 'キャンセル',
    },
    library: {
      installFailed: 'インストールに失敗しました: {{name}}',
      uninstallFailed: 'アンインストールに失敗しました: {{name}}',
      syncFailed: 'ドロップフォルダーの同期に失敗しました: {{error}}',
      conflictSkipped: '名前が重複したためスキップしました(インポート済みのインストールを保護): {{names}}',
      refreshNotice: 'ライブラリを更新中 — 自動補完を更新します(ウォーム約3秒、コールド最大約1分)',
      overwriteTitle: 'ライブラリの上書き',
      overwriteBody: "ライブラリ '{{name}}' は既に存在します。上書きしますか?",
      overwriteConfirm: '上書き',
      importFailedLog: 'インポートに失敗しました: {{log}}',
      importDone: 'ライブラリのインポートが完了しました: {{name}} — 自動補完を更新します(まもなく反映)',
      importFailed: 'インポートに失敗しました',
    },
    monitor: {
      reconnectFailedState: '自動再接続に5回失敗しました — 手動で再接続してください',
      reconnectFailedToast: 'シリアルの自動再接続に5回失敗しました。ボードの接続を確認して、もう一度[接続]を押してください。',
      connectFailed: 'シリアル接続に失敗しました: {{message}}',
      sendHexInvalid: "送信に失敗しました: HEX 入力が不正です(例: 'AB CD 01' または 'ABCD01')",
      sendFailed: '送信に失敗しました: {{message}}',
      serialConflictTitle: '{{port}} は既に使用中です',
      serialConflictBody: 'Arduino コードで既に {{port}} を使用しています。両方で使うとラダーモニタリングが正しく動作しない可能性があります。',
      serialConflictOk: 'OK',
      serialConflictCancel: 'キャンセル',
      uploadCommConflictTitle: '{{port}} は既に使用中です',
      uploadCommConflictBody:
        'ラダーモニタリングと通信設定の両方が {{port}} を使用しています(プロトコル: {{protocol}})。このままアップロードすると、モニタリング値が表示されないか通信が切れる可能性があります。環境設定 → ラダー設定 → モニタリングポートで別のポートを選ぶか、実行 → 通信で {{port}} チャンネルのプロトコルをなしにしてください。それでもアップロードしますか?',
      uploadCodeCommConflictBody:
        'ラダーモニタリングと Arduino コードの両方が {{port}} を使用しています(コード内の {{func}} 呼び出し)。このままアップロードすると、モニタリング値が表示されないか通信が切れる可能性があります。環境設定 → ラダー設定 → モニタリングポートで別のポートを選ぶか、コードで {{func}} に別のポートを渡してください。それでもアップロードしますか?',
      uploadCodeUsageConflictBody:
        'ラダーモニタリングは {{port}} を占有します。Arduino コードも {{port}} を使用しているため、2つの通信が混ざる可能性があります — モニタリング値が表示されないか、コードが正しく動作しなくなる可能性があります。環境設定 → ラダー設定 → モニタリングポートで別のポートを選ぶか、コードで別のポートを使用してください。それでもアップロードしますか?',
      uploadCommConflictUpload: 'アップロード',
      uploadCommConflictCancel: 'キャンセル',
    },
    upload: {
      selectPortFirst: '先にポートを選択してください(ステータスバー右側の ▾ をクリック)。ポートがないとアップロードできません。',
      monitoringOffAfterReset:
        'モニタリングをオフにしました: プログラムのリセット後、ボードにはモニタリング機能がありません。モニタリングを再びオンにすると、先にアップロードを求めます。',
    },
    liveMonitor: {
      selectPortFirst: '先にポートを選択してください(ステータスバー右側の ▾ をクリック)。モニタリングを開始できません。',
    },
    lsp: {
      crashGiveUp:
        'コード解析サーバーが繰り返し停止したため、自動復旧を中止しました。ライブラリパネルの[更新]で手動で再起動できます。',
    },
    pinMap: {
      noProject: 'プロジェクトが開かれていないため、ピンマップを編集できません。',
      loadFailed: 'ピンマップを読み込めませんでした: {{message}}',
      saved: 'ピンマップを保存しました。',
    },
    ladder: {
      insertCellFull: 'これ以上ずらせません — 右端の列が埋まっています。',
      clipboardVersionTooNew:
        'クリップボードのラダーのコピーは新しいバージョンで作成されたため、貼り付けられません。VELKA Studio 2 を最新バージョンに更新してから、もう一度お試しください。',
      clipboardCorrupt: 'クリップボードのラダーのコピーが壊れているため、貼り付けられません。元の場所からもう一度コピーしてください。',
      slotPasteNoRange:
        'この関数ボックスは引数の位置を示さないため、値を貼り付けられません。Enter でボックスを開いて直接編集してください。',
      slotPasteFirstLineOnly: 'クリップボードに複数行あったため、最初の行だけを引数に貼り付けました。',
      boxPasteNoRoom:
        '関数ボックスを置く場所が足りません — カーソルから {{cols}} 列が必要です。もっと左か空の行に貼り付けてください。',
    },
    createUploader: {
      done: 'アップローダーを作成しました: {{name}}',
      openFolder: 'フォルダーを開く',
      openFolderFailed: 'フォルダーを開けませんでした: {{path}}',
      busy: '別の処理が実行中です。終わってからもう一度お試しください。',
      inUse: '{{path}} を上書きできません。そのアップローダーが実行中なら、閉じてからもう一度お試しください。',
    },
  },
};
